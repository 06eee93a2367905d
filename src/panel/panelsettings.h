// The program's own settings file, ~/.config/velmora/velmora.conf, whatever organisation name the
// application carries for the framework: the response view's place, the preset last loaded, the
// background mode's choices.
#pragma once

#include <QSettings>

inline QSettings PanelSettings() {
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("velmora"),
                     QStringLiteral("velmora"));
}
