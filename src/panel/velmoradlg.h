// The main window: tab control with the seven effect pages, preset controls, status line.
#pragma once

#include <QIcon>
#include <QString>
#include <memory>
#include <optional>

#include "core/bankstore.h"
#include "core/presetbank.h"
#include "dlg/dialog.h"
#include "usb/tickexchange.h"
#include "usb/usblink.h"

class QSessionManager;
class QSocketNotifier;
class QTimer;

#include "core/pagetables.h"
#include "core/pushes.h"
#include "core/sentcopies.h"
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

class CVelmoraDlg : public dlg::Dialog, private usb::Ui {
  public:
    static constexpr int kTemplate = 102;
    static constexpr unsigned kIdmAboutBox = 0x0010;

    // `bus` is where the processor is looked for; null runs without a device link.
    explicit CVelmoraDlg(hid::Bus* bus = nullptr);
    ~CVelmoraDlg() override;

    // Preset bank operations; the files live in the working directory.
    int LoadPresetNames();
    int LoadPresetFile();
    int SavePresetFile();
    int LoadPresetToPages(int index);
    int StorePagesToPreset(int index);
    // The current preset's page entries differ from what was loaded or last saved, or an import
    // gave it a name still to be saved.
    bool HasUnsavedEdits() const;
    // A name for the current preset, Latin-1 and checked, that its next Save writes with the
    // values and that leaving its edits drops; its own name takes the pending one away.
    void SetPendingName(const std::string& latin1);
    const std::optional<std::string>& PendingName() const { return pendingName_; }
    // The record the pages would write for a preset.
    velmora::PresetRecord PagesRecord(int index) const;
    // Makes `index` the current preset. Unsaved edits of the one shown are asked about first
    // (Save, Discard, Cancel); false when they stay, with the list back on the current preset.
    bool GoToPreset(int index);
    // Takes in what other programs wrote to the preset files since the window last read them.
    void FollowFiles();
    // The reader-writer of the preset files that every change of them goes through.
    velmora::BankStore& Store() { return *store_; }
    // Said in the notes: a write happened, but with this to tell ("" takes the note away).
    void NoteWriteWarning(const std::string& warning);
    // A box owned by the window; ticks and device events wait while it is open. IDNONE when the
    // program was ended while it was open.
    int ShowBox(const QString& text, const QString& caption, unsigned type);
    // The window waits for the user's answer to a box or dialog: other callers change nothing
    // meanwhile, so that the answer acts on what the user saw.
    bool Asking() const { return questionsOpen_ > 0; }
    // Held while a dialog of the window asks the user.
    class Question {
      public:
        explicit Question(CVelmoraDlg& window) : window_(window) { ++window_.questionsOpen_; }
        ~Question() { --window_.questionsOpen_; }
        Question(const Question&) = delete;
        Question& operator=(const Question&) = delete;

      private:
        CVelmoraDlg& window_;
    };
    // Shows the current preset as the bank holds it, dropping the pages' edits.
    void DropEdits();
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

    velmora::PresetBank& Bank() { return bank_; }
    const velmora::PresetBank& Bank() const { return bank_; }
    // Stores the pages into the current preset and writes it over the bank as it is on disk;
    // false after the box that says why it was not saved, or when the user kept another
    // program's change.
    bool SaveCurrentPreset();
    // The same, asking nothing: Conflict (and the change) when another program changed the
    // preset after it was loaded here, unless that change is the one `replacing` points at.
    struct SaveOutcome {
        enum class Result { Saved, Conflict, Failed } result = Result::Saved;
        velmora::PresetRecord theirs{};  // the other program's change, on Conflict
        QString why;                     // on Failed
        std::string movedTo;             // where an unreadable bank was kept aside
    };
    SaveOutcome WritePages(const velmora::PresetRecord* replacing = nullptr);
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
    // The device link; null when the window runs without a bus.
    usb::UsbLink* Link() const { return link_.get(); }
    // A polling tick has begun and not yet ended: it runs on in the event loop.
    bool TickRunning() const { return inTick_; }
    // What the pushes read now, and the copies of what they last sent.
    velmora::PanelState CurrentState() const;
    const velmora::LastHandled& LastHandledCopies() const { return sent_.Copies(); }

    // Sends, in tick order, the register writes and commands of every page whose entries changed
    // since they were last handled.
    void SendChangesAndWait();
    // The next pushes send the panel's whole state, and start at once.
    void PrimeLastHandled();
    // Values changed other than through the pages' controls (a script, a preset load): the pushes
    // start at once, or as the exchange under way ends, with the values of then.
    void SendEditsSoon();

    // The About item of the window's menu.
    void OnSysCommand(unsigned id);
    QMenu* CreateWindowMenu();

  protected:
    bool OnInitDialog() override;
    bool OnMessage(dlg::Notification& n) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    // Names for the controls the templates leave unnamed.
    void NameControls();
    // Page names and shortcuts, the scroll area a small screen needs, the tab order through the
    // pages.
    void FitAndChainFocus();
    void OnTabSelChange(dlg::Notification& n);
    void OnTimer(dlg::Notification& n);
    void AdvanceTick();
    void EndTick();
    // Begins an exchange unless another program holds the processor.
    void StartExchange(usb::TickExchange::Poll poll);
    // Edits heard at once: the pages' controls start the pushes as they change a value.
    void WatchEdits();
    void LookAtEdits();
    void OnPushSoon();
    // Tells the user, once, of one-shot requests the processor did not confirm.
    void TellUnconfirmed(const std::vector<velmora::Slot>& requests);
    void ShowDeviceStatus();
    void OnBnClickedSave(dlg::Notification& n);
    void OnBnClickedDownLoad(dlg::Notification& n);
    void OnBnClickedFirst(dlg::Notification& n);
    void OnBnClickedPrevious(dlg::Notification& n);
    void OnBnClickedNext(dlg::Notification& n);
    void OnBnClickedLast(dlg::Notification& n);
    void OnCbnSelChangePresetList(dlg::Notification& n);
    void OnDeviceChange(dlg::Notification& n);
    void DeliverDeviceEvents();
    // Writes the current preset's record over the bank on disk under the lock. 0, 1 when the
    // preset changed on disk since `baseline_` (nothing written), or -1 with the cause in `why`.
    int WriteCurrentPreset(QString& why);
    // Asks about unsaved edits before they are left (closing, another preset); true when they
    // may be left: saved or discarded.
    bool MayLeaveEdits(const QString& question);
    bool MayClose();
    void LoadNamesIntoList();
    enum class Note { Damaged, Names, OtherChange, SaveWarning, Recovery, Background, Count };
    // Says in the notes why the names file was not read, or takes the note away.
    void NoteNamesProblem();
    void SetNote(Note which, const QString& text);
    // Keeps the current preset's unsaved edits in the recovery file, or removes it; looks again
    // a little later while the write is under way or failed.
    void KeepEdits();
    // Compares with what the observers last heard and tells them what differs.
    void Notice();
    struct Noticed {
        velmora::PanelState state{};
        int preset = -1;
        std::array<std::string, velmora::kPresetCount> names{};
        bool edited = false, conflict = false;
        bool connected = false;
        uint32_t chip = 0, firmware = 0;
        std::array<int32_t, usb::kStatusWords> words{};
    };
    Noticed Look() const;
    void OfferKeptEdits();

    // usb::Ui
    void MessageBox(const std::string& text, bool warningIcon) override;
    void SetProgressRange(int low, int high) override;
    void SetProgressStep(int step) override;
    void SetProgressPos(int pos) override;
    void RegisterDeviceNotifications() override;

    static const dlg::MapEntry<CVelmoraDlg> kMessageMap[];

    hid::Bus* bus_;
    std::unique_ptr<usb::UsbLink> link_;
    std::unique_ptr<usb::TickExchange> tick_;  // goes before the link it uses
    QSocketNotifier* answerNotifier_ = nullptr;
    QTimer* waitSlice_ = nullptr;  // runs while a tick does
    QSocketNotifier* deviceNotifier_ = nullptr;
    int boxesOpen_ = 0;
    int questionsOpen_ = 0;  // boxes and dialogs waiting for the user
    bool inTick_ = false;
    velmora::SentCopies sent_;
    // The writes of the tick under way; empty until its pushes ran.
    std::optional<velmora::Writes> tickWrites_;
    usb::DeviceLock tickLock_;  // held while a tick talks to the processor
    // The link's connection whose processor was last brought to the panel's whole state.
    uint32_t primedConnection_ = 0;
    // Starts the pushes as soon as the event loop turns (see OnPushSoon); while an exchange or a
    // box is under way, as it ends.
    QTimer* pushSoon_ = nullptr;
    bool pushWanted_ = false;         // a change that no exchange has carried yet
    bool identifyWanted_ = false;     // a device change that no exchange has identified after yet
    velmora::PanelState lastSeen_{};  // the values the last look at the pages found
    // Requests the processor did not confirm, said once the box open has closed.
    std::vector<velmora::Slot> untold_;
    bool linkBox_ = false;  // the box about to open is the link's, which lends the lock itself
    QString statusText_;
    velmora::PresetBank bank_;
    std::unique_ptr<velmora::BankStore> store_;
    velmora::PresetRecord pagesAtLoad_{};  // PagesRecord of the current preset when loaded or saved
    std::optional<std::string> pendingName_;
    bool PagesEdited() const;
    // The current preset's record as the file held it when the window last read or wrote it, and
    // the file's newer one while the pages hold edits.
    velmora::PresetRecord baseline_{};
    std::optional<velmora::PresetRecord> theirs_;
    std::string bankMovedTo_;  // where the last save moved an unreadable bank
    std::array<QString, static_cast<size_t>(Note::Count)> notes_;
    CBankWatch* watch_ = nullptr;
    std::unique_ptr<CRecovery> recovery_;
    QTimer* keepTimer_ = nullptr;  // a look at a write of the kept edits still under way
    CPanelChanges* changes_ = nullptr;
    Noticed noticed_;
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
