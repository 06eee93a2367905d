#include "panelsettings.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <cstdio>

#include "xdgbase.h"

namespace {

// The program writes some hundred bytes.
constexpr qint64 kLargestSettings = 64 * 1024;

bool ReadNothing(QIODevice&, QSettings::SettingsMap&) {
    return true;
}

bool WriteNothing(QIODevice&, const QSettings::SettingsMap&) {
    return false;
}

}  // namespace

QSettings PanelSettings() {
    const QString path =
        XdgPath("XDG_CONFIG_HOME", QStringLiteral(".config"), QStringLiteral("velmora/velmora.conf"));
    const QFileInfo file(path);
    if (!file.exists() || (file.isFile() && file.size() <= kLargestSettings)) {
        return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("velmora"),
                         QStringLiteral("velmora"));
    }
    static const QSettings::Format unread = [&path] {
        std::fprintf(stderr,
                     "%s: %s is not a settings file (not a regular file, or over 64 KiB); the "
                     "settings are neither read nor written\n",
                     qPrintable(QCoreApplication::applicationFilePath().section('/', -1)),
                     qPrintable(path));
        return QSettings::registerFormat(QStringLiteral("unread"), ReadNothing, WriteNothing);
    }();
    return QSettings(unread, QSettings::UserScope, QStringLiteral("velmora"),
                     QStringLiteral("velmora"));
}
