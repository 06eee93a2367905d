// The panel without its window: `velmora --background`. The window is built as always and kept
// hidden, so the link, the tick, the bank and the bus service run as they do with it shown.
// Closing the window hides it again; Quit ends the program.
#pragma once

#include <QObject>
#include <QString>
#include <memory>
#include <optional>

class CNotifier;
class CTray;
class CVelmoraDlg;
class QMenu;

class CBackground : public QObject {
  public:
    // `window` is built (Create) and not shown. Loads the remembered preset, puts up the tray
    // icon, or says on stderr once that the desktop has none.
    explicit CBackground(CVelmoraDlg& window);
    ~CBackground() override;

    // Shows and raises the window.
    void ShowWindow();
    // The window was closed: it hides, and the first time the notes say the panel runs on.
    void ToBackground();
    // Ends the program, asking first about unsaved edits as closing the window does.
    void Quit();

    // Null where the desktop has no tray.
    CTray* Tray() const { return tray_.get(); }
    // The processor's chip identifier as text, "" while none is identified.
    QString Chip() const;

    // The window menu's checks that belong to the desktop: starting with it, and notifications.
    static void AddChecksTo(QMenu* menu, CVelmoraDlg& window);
    // Notifications of the processor coming and going are wanted (the menu's check).
    static bool NotifyWanted();
    static void SetNotifyWanted(bool wanted);

  private:
    // Follows the processor for the tray and the notifications.
    void Follow();

    CVelmoraDlg& window_;
    std::unique_ptr<CTray> tray_;
    CNotifier* notifier_;
    std::optional<bool> present_;  // unknown while a processor is being identified at start
    bool told_ = false;            // the notes said that closing keeps the panel running
};
