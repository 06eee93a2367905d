#include "panelsettings.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStandardPaths>
#include <cstdio>

#include "core/presetbank.h"

namespace {

const char* const kLastPresetKey = "presets/last";

// The program writes some hundred bytes.
constexpr qint64 kLargestSettings = 64 * 1024;

bool ReadNothing(QIODevice&, QSettings::SettingsMap&) {
    return true;
}

bool WriteNothing(QIODevice&, const QSettings::SettingsMap&) {
    return false;
}

QString& SettingsName() {
    static QString name = QStringLiteral("velmora");
    return name;
}

}  // namespace

void SetSettingsName(const QString& name) {
    SettingsName() = name;
}

QSettings PanelSettings() {
    const QString name = SettingsName();
    // Where the framework puts the file.
    const QString path = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                         QLatin1Char('/') + name + QLatin1Char('/') + name +
                         QStringLiteral(".conf");
    const QFileInfo file(path);
    if (!file.exists() || (file.isFile() && file.size() <= kLargestSettings)) {
        return QSettings(QSettings::NativeFormat, QSettings::UserScope, name, name);
    }
    static const QSettings::Format unread = [&path] {
        std::fprintf(stderr,
                     "%s: %s is not a settings file (not a regular file, or over 64 KiB); the "
                     "settings are neither read nor written\n",
                     qPrintable(QCoreApplication::applicationFilePath().section('/', -1)),
                     qPrintable(path));
        return QSettings::registerFormat(QStringLiteral("unread"), ReadNothing, WriteNothing);
    }();
    return QSettings(unread, QSettings::UserScope, name, name);
}

std::optional<int> RememberedPreset(QString& problem) {
    problem.clear();
    QSettings settings = PanelSettings();
    const QVariant kept = settings.value(QLatin1String(kLastPresetKey));
    if (!kept.isValid()) return std::nullopt;
    bool number = false;
    const int index = kept.toString().toInt(&number);
    if (number && index >= 0 && index < velmora::kPresetCount) return index;
    constexpr int kQuoted = 40;
    const QString text = kept.toString();
    problem = QStringLiteral("the preset remembered in %1 is \"%2\", which is not one of 0 to %3")
                  .arg(settings.fileName(),
                       text.size() > kQuoted ? text.left(kQuoted) + QStringLiteral("...") : text)
                  .arg(velmora::kPresetCount - 1);
    return 0;
}

void RememberPreset(int index) {
    PanelSettings().setValue(QLatin1String(kLastPresetKey), index);
}
