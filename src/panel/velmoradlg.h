// The main window: tab control with the seven effect pages, preset controls, status line.
#pragma once

#include <QIcon>
#include <QString>
#include <memory>
#include <optional>

#include "devicedriver.h"
#include "dlg/dialog.h"
#include "session/session.h"

class QAction;
class QSessionManager;
class QSocketNotifier;
class QThreadPool;
class QTimer;

#include "core/pagetables.h"
#include "effectpage.h"
#include "panelchanges.h"
#include "usb/statuswords.h"

class CBackground;
class CBankWatch;
class CDFbc;
class CPresetActions;
class CRecovery;
class CResponseWnd;

namespace hid {
class Bus;
}

class CAboutDlg : public dlg::Dialog {
  public:
    CAboutDlg() : dlg::Dialog(100) {}
};

class CVelmoraDlg : public dlg::Dialog, private CDeviceDriver::Host {
  public:
    static constexpr int kTemplate = 102;
    static constexpr unsigned kIdmAboutBox = 0x0010;

    // `bus` is where the processor is looked for; null runs without a device link. The window
    // shows the session of the working directory's bank.
    explicit CVelmoraDlg(hid::Bus* bus = nullptr);
    ~CVelmoraDlg() override;

    // The presets, the values and the edits the window shows.
    velmora::Session& Session() { return session_; }
    const velmora::Session& Session() const { return session_; }
    const velmora::PresetBank& Bank() const { return session_.Bank(); }
    bool HasUnsavedEdits() const { return session_.Edited(); }
    // Makes `index` the current preset. Unsaved edits of the one shown are asked about first
    // (Save, Discard, Cancel); false when they stay, with the list back on the current preset.
    bool GoToPreset(int index);
    // A box owned by the window; ticks and device events wait while it is open. IDNONE when the
    // program was ended while it was open.
    int ShowBox(const QString& text, const QString& caption, unsigned type);
    // The window waits for the user's answer to a box or dialog: other callers change nothing
    // meanwhile, so that the answer acts on what the user saw.
    bool Asking() const { return session_.Asking(); }
    // Held while a dialog of the window asks the user.
    class Question {
      public:
        explicit Question(CVelmoraDlg& window) : session_(window.session_) {
            session_.BeginQuestion();
        }
        ~Question() { session_.EndQuestion(); }
        Question(const Question&) = delete;
        Question& operator=(const Question&) = delete;

      private:
        velmora::Session& session_;
    };
    // The notes area's text, one line per note.
    QString NotesText() const;
    // Says what changed, once per turn of the event loop; nobody polls the window.
    CPanelChanges& Changes() const { return *changes_; }
    // Something may have changed: the observers hear of it as the event loop turns.
    void NoticeSoon();
    // Ends the window without a question, keeping unsaved edits for the next start (a signal or
    // the session's end).
    void EndKeepingEdits();
    // The desktop session is ending: asks about unsaved edits where the session manager lets it.
    void OnCommitData(QSessionManager& manager);

    // Saves the current preset, asking before it replaces another program's change; false after
    // the box that says why it was not saved, or when the user kept that change.
    bool SaveCurrentPreset();
    // The page at a tab index; an index outside the tabs gives the Pre Filter page.
    CEffectPage* Page(int tabIndex) const;
    // The page of a class, e.g. Page<CReverbDlg>().
    template <class P>
    P* Page() const {
        for (const auto& page : pages_) {
            if (auto* p = dynamic_cast<P*>(page.get())) return p;
        }
        return nullptr;
    }
    const QString& StatusText() const { return statusText_; }
    // The response view of the equaliser and the canceller's notch filters.
    CResponseWnd* ResponseWindow() const { return response_; }
    void ToggleResponseWindow();
    // Rename, copy, export and import of the current preset, and its unsaved-edits marker.
    CPresetActions* PresetActions() const { return presetActions_; }
    // The processor: its link, tick and sent copies.
    CDeviceDriver& Driver() const { return *driver_; }
    usb::UsbLink* Link() const { return driver_->Link(); }
    bool TickRunning() const { return driver_->TickRunning(); }
    // What the pushes read now.
    velmora::PanelState CurrentState() const { return session_.Shown(); }
    void PrimeLastHandled() { driver_->PrimeLastHandled(); }

    // An item of the window's menu besides its own (the demo's plug and unplug).
    void AddMenuAction(QAction* action) { extraActions_.push_back(action); }
    // The About item of the window's menu.
    void OnSysCommand(unsigned id);
    QMenu* CreateWindowMenu();

  protected:
    bool OnInitDialog() override;
    bool OnMessage(dlg::Notification& n) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    // A hidden window's link shows no box.
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    // Names for the controls the templates leave unnamed.
    void NameControls();
    // Page names and shortcuts, the scroll area a small screen needs, the tab order through the
    // pages.
    void FitAndChainFocus();
    void OnTabSelChange(dlg::Notification& n);
    void OnTimer(dlg::Notification& n);
    void OnDeviceChange(dlg::Notification& n);
    // Edits heard at once: the pages' controls start the pushes as they change a value.
    void WatchEdits();
    void ShowDeviceStatus();
    void OnBnClickedSave(dlg::Notification& n);
    void OnBnClickedDownLoad(dlg::Notification& n);
    void OnBnClickedFirst(dlg::Notification& n);
    void OnBnClickedPrevious(dlg::Notification& n);
    void OnBnClickedNext(dlg::Notification& n);
    void OnBnClickedLast(dlg::Notification& n);
    void OnCbnSelChangePresetList(dlg::Notification& n);
    // Asks about unsaved edits before they are left (closing, another preset); true when they
    // may be left: saved or discarded.
    bool MayLeaveEdits(const QString& question);
    bool MayClose();
    void OnSessionChange(unsigned what);
    enum class Note { Damaged, Names, OtherChange, SaveWarning, Recovery, Background, Count };
    // The notes of what the session holds: a damaged bank or names file, another program's
    // change, a write's warning.
    void ShowSessionNotes();
    void SetNote(Note which, const QString& text);
    // Keeps the current preset's unsaved edits in the recovery file, or removes it; looks again
    // a little later while the write is under way or failed.
    void KeepEdits();
    void OfferKeptEdits();

    // CDeviceDriver::Host
    void ShowDeviceBox(const QString& text, bool warning) override;
    void SetProgressRange(int low, int high) override;
    void SetProgressPos(int pos) override;
    void ShowDevice() override { ShowDeviceStatus(); }
    void OnTurn() override { changes_->Notice(); }

    static const dlg::MapEntry<CVelmoraDlg> kMessageMap[];

    velmora::Session session_;
    hid::Bus* bus_;
    CDeviceDriver* driver_ = nullptr;
    QString statusText_;
    std::array<QString, static_cast<size_t>(Note::Count)> notes_;
    CBankWatch* watch_ = nullptr;
    std::vector<QAction*> extraActions_;
    QThreadPool* rememberQueue_ = nullptr;  // the settings' writes, off the window's thread
    std::unique_ptr<CRecovery> recovery_;
    QTimer* keepTimer_ = nullptr;  // a look at a write of the kept edits still under way
    CPanelChanges* changes_ = nullptr;
    bool keepingEdits_ = false;  // ending with the edits kept: no question
    bool tabFontCreated_ = false;
    QFont tabFont_;
    // In tab order.
    std::array<std::unique_ptr<CEffectPage>, velmora::kPageCount> pages_;
    CDFbc* fbc_ = nullptr;
    CResponseWnd* response_ = nullptr;
    CPresetActions* presetActions_ = nullptr;
    QIcon icon_;

    // ---- running in the background ----
  public:
    // Closing hides the window while `background` is set (null: closing ends it).
    void SetBackground(CBackground* background) { background_ = background; }
    // Shows and raises the window.
    void Raise();
    // Ends the window after the question about unsaved edits, in the background too.
    void Quit();
    // Said in the notes: what closing the window did.
    void NoteBackground(const QString& text) { SetNote(Note::Background, text); }
    // Loads the preset last loaded in an earlier run, kept in the settings; one the settings hold
    // damaged or out of range gives the first, said on stderr. Edits restored at start stay.
    void LoadRememberedPreset();

  private:
    void RememberPreset();
    CBackground* background_ = nullptr;
};
