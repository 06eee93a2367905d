/*
 * Mirrors the preset bank in a tray icon's menu and tells in its tooltip whether a processor is
 * there. The constructor builds the menu once with blank entries; Show then fills in the names,
 * the check mark and the tooltip, comparing them with what was last shown. Clicks go the other
 * way, to the window's GoToPreset or the callbacks in Actions.
 */
#include "tray.h"

#include <QMenu>
#include <QSystemTrayIcon>

#include "velmoradlg.h"

namespace {

constexpr int kGroup = 10;

// As the window's list shows the name; one the names file leaves empty is called as a screen
// reader calls it there. A '&' is a character, not a shortcut.
QString ShownName(const std::string& name, int index) {
    QString text = QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
    if (text.trimmed().isEmpty()) text = QStringLiteral("Preset %1").arg(index + 1);
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

}  // namespace

CTray::CTray(CVelmoraDlg& window, Actions actions)
    : QObject(&window),
      window_(window),
      actions_(std::move(actions)),
      menu_(new QMenu(&window)),
      icon_(new QSystemTrayIcon(window.windowIcon(), this)) {
    // Has to come before Show, which writes through the action pointers this fills in.
    BuildMenu();
    icon_->setContextMenu(menu_);
    connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        if (r == QSystemTrayIcon::Trigger || r == QSystemTrayIcon::DoubleClick) {
            actions_.showWindow();
        }
    });
    Show(QString());
    icon_->show();
}

CTray::~CTray() {
    // The menu is the window's child, not the tray's, so it would outlive a tray that goes before
    // the window.
    delete menu_;
}

bool CTray::Available() {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void CTray::BuildMenu() {
    for (int first = 0; first < velmora::kPresetCount; first += kGroup) {
        // Inclusive, and cut off at the end of the bank: 25 presets would give 0–9, 10–19 and
        // 20–24.
        const int last = std::min(first + kGroup, velmora::kPresetCount) - 1;
        QMenu* group = menu_->addMenu(QStringLiteral("%1–%2").arg(first).arg(last));
        for (int i = first; i <= last; ++i) {
            QAction* action = group->addAction(QString());
            action->setCheckable(true);
            connect(action, &QAction::triggered, this, [this, i] {
                window_.GoToPreset(i);
                // Checked by the click itself; what counts is where the window is now, after a
                // Cancel too.
                shownCurrent_ = -1;
                FollowPresets();
            });
            presets_[static_cast<size_t>(i)] = action;
        }
    }
    menu_->addSeparator();
    connect(menu_->addAction(tr("&Show window")), &QAction::triggered, this,
            [this] { actions_.showWindow(); });
    connect(menu_->addAction(tr("&Quit")), &QAction::triggered, this, [this] { actions_.quit(); });
}

void CTray::FollowPresets() {
    const velmora::PresetBank& bank = window_.Bank();
    for (int i = 0; i < velmora::kPresetCount; ++i) {
        const auto at = static_cast<size_t>(i);
        // The remembered names start out empty, so without followed_ an empty name would pass as
        // already shown and its entry would stay blank.
        if (!followed_ || shownNames_[at] != bank.names[at]) {
            shownNames_[at] = bank.names[at];
            presets_[at]->setText(ShownName(bank.names[at], i));
        }
    }
    followed_ = true;
    if (shownCurrent_ == bank.current) return;
    for (int i = 0; i < velmora::kPresetCount; ++i) {
        // setChecked emits toggled, not triggered, so moving the mark does not call GoToPreset
        // again.
        presets_[static_cast<size_t>(i)]->setChecked(i == bank.current);
    }
    shownCurrent_ = bank.current;
}

void CTray::Show(const QString& chip) {
    FollowPresets();
    const QString tip =
        chip.isEmpty() ? tr("Velmora: no processor") : tr("Velmora: processor %1").arg(chip);
    if (icon_->toolTip() != tip) icon_->setToolTip(tip);
}

QString CTray::ToolTip() const {
    return icon_->toolTip();
}
