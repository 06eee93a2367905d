// The panel's icon in the desktop's tray while it runs in the background: a tooltip that says
// whether the processor is there, and a menu of the presets, Show window and Quit.
#pragma once

#include <QObject>
#include <QString>
#include <array>
#include <functional>
#include <string>

#include "core/presetbank.h"

class CVelmoraDlg;
class QAction;
class QMenu;
class QSystemTrayIcon;

class CTray : public QObject {
  public:
    struct Actions {
        std::function<void()> showWindow;
        std::function<void()> quit;
    };
    CTray(CVelmoraDlg& window, Actions actions);
    ~CTray() override;

    // The desktop shows tray icons (through a StatusNotifierItem watcher or an X11 tray).
    static bool Available();
    // Follows the processor (`chip`: its identifier text, "" when none is there) and the bank's
    // names and current preset; only what changed is touched.
    void Show(const QString& chip);
    QString ToolTip() const;
    QMenu* Menu() const { return menu_; }

  private:
    void BuildMenu();
    void FollowPresets();

    CVelmoraDlg& window_;
    Actions actions_;
    QMenu* menu_;
    QSystemTrayIcon* icon_;
    std::array<QAction*, velmora::kPresetCount> presets_{};
    std::array<std::string, velmora::kPresetCount> shownNames_;
    int shownCurrent_ = -1;
    bool followed_ = false;
};
