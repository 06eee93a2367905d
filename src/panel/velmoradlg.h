// The main window: tab control with the seven effect pages, preset controls, status line.
#pragma once

#include <QIcon>
#include <QString>
#include <memory>
#include <optional>

#include "core/presetbank.h"
#include "dlg/dialog.h"
#include "usb/tickexchange.h"
#include "usb/usblink.h"

class QSocketNotifier;
class QTimer;

#include "core/pagetables.h"
#include "core/pushes.h"
#include "effectpage.h"

class CDFbc;
class CPresetActions;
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
    // The current preset's page entries differ from what was loaded or last saved.
    bool HasUnsavedEdits() const;

    velmora::PresetBank& Bank() { return bank_; }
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
    const velmora::LastHandled& LastHandledCopies() const { return lastHandled_; }

    // Sends, in tick order, the register writes and commands of every page whose entries changed
    // since they were last handled.
    void SendChangesAndWait();
    // The next pushes send the panel's whole state.
    void PrimeLastHandled();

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
    void ShowDeviceStatus();
    void OnBnClickedSave(dlg::Notification& n);
    void OnBnClickedDownLoad(dlg::Notification& n);
    void OnBnClickedFirst(dlg::Notification& n);
    void OnBnClickedPrevious(dlg::Notification& n);
    void OnBnClickedNext(dlg::Notification& n);
    void OnBnClickedLast(dlg::Notification& n);
    void GoToPreset(int index);
    void OnCbnSelChangePresetList(dlg::Notification& n);
    void OnDeviceChange(dlg::Notification& n);
    void DeliverDeviceEvents();
    int ShowBox(const QString& text, const QString& caption, unsigned type);
    // Stores the pages into the current preset and writes the bank; false after the box that
    // says it failed.
    bool SaveCurrentPreset();
    // The record the pages would write for a preset.
    velmora::PresetRecord PagesRecord(int index) const;
    // Asks about unsaved edits before the window ends; true when it may end.
    bool MayClose();

    // usb::Ui
    void MessageBox(const std::string& text, bool warningIcon) override;
    void SetProgressRange(int low, int high) override;
    void SetProgressStep(int step) override;
    void SetProgressPos(int pos) override;
    void RegisterDeviceNotifications() override;

    static const dlg::MapEntry<CVelmoraDlg> kMessageMap[];
    friend class CPresetActions;
    friend class CVelmoraService;

    hid::Bus* bus_;
    std::unique_ptr<usb::UsbLink> link_;
    std::unique_ptr<usb::TickExchange> tick_;  // goes before the link it uses
    QSocketNotifier* answerNotifier_ = nullptr;
    QTimer* waitSlice_ = nullptr;  // runs while a tick does
    QSocketNotifier* deviceNotifier_ = nullptr;
    int boxesOpen_ = 0;
    bool inTick_ = false;
    velmora::LastHandled lastHandled_;
    // The copies as they were before this tick's pushes; empty until the pushes ran.
    std::optional<velmora::LastHandled> handledBefore_;
    usb::DeviceLock tickLock_;  // held from a tick's start to its end
    // The link's connection whose processor was last brought to the panel's whole state.
    uint32_t primedConnection_ = 0;
    QString statusText_;
    velmora::PresetBank bank_;
    velmora::FileSeen bankSeen_;           // preset.dat as last read or written
    velmora::PresetRecord pagesAtLoad_{};  // PagesRecord of the current preset when loaded or saved
    std::string bankMovedTo_;              // where the last save moved an unreadable bank
    bool tabFontCreated_ = false;
    QFont tabFont_;
    // In tab order.
    std::array<std::unique_ptr<CEffectPage>, velmora::kPageCount> pages_;
    CDFbc* fbc_ = nullptr;
    CResponseWnd* response_ = nullptr;
    CPresetActions* presetActions_ = nullptr;
    QIcon icon_;
};
