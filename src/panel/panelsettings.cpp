/*
 * Opens the program's settings and keeps the last preset's index in them. PanelSettings looks at
 * the file before QSettings may parse it and hands out either the real settings or an inert
 * object; RememberedPreset and RememberPreset both go through it, so neither needs a check of its
 * own. SetSettingsName affects the calls that come after it, so it belongs before the first use.
 */
#include "panelsettings.h"

#include <QCoreApplication>
#include <QFile>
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

// A value the framework decodes with a binary reader, whose lengths come from the file itself: one
// of some bytes can ask for gigabytes. This program writes none.
bool HoldsEncodedValues(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) &&
           file.read(kLargestSettings + 1).contains(QByteArrayLiteral("@Variant("));
}

QString& SettingsName() {
    static QString name = QStringLiteral("velmora");
    return name;
}

}  // namespace

void SetSettingsName(const QString& name) {
    SettingsName() = name;
}

// QSettings cannot be copied: each return builds the object directly in the caller, so the returns
// must stay unnamed temporaries.
QSettings PanelSettings() {
    const QString name = SettingsName();
    // Where the framework puts the file.
    const QString path = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                         QLatin1Char('/') + name + QLatin1Char('/') + name +
                         QStringLiteral(".conf");
    const QFileInfo file(path);
    // Tested before HoldsEncodedValues, which opens the file: a FIFO or an oversized file is
    // turned away without being opened.
    const bool fits = file.isFile() && file.size() <= kLargestSettings;
    if (!file.exists() || (fits && !HoldsEncodedValues(path))) {
        return QSettings(QSettings::NativeFormat, QSettings::UserScope, name, name);
    }
    // A static initializer runs once, so the warning is printed once and the format registered
    // once, however often the settings are opened.
    static const QSettings::Format unread = [&path, fits] {
        std::fprintf(stderr,
                     "%s: %s is not a settings file of this program (%s); the settings are "
                     "neither read nor written\n",
                     qPrintable(QCoreApplication::applicationFilePath().section('/', -1)),
                     qPrintable(path),
                     fits ? "it holds encoded values, which this program never writes"
                          : "not a regular file, or over 64 KiB");
        return QSettings::registerFormat(QStringLiteral("unread"), ReadNothing, WriteNothing);
    }();
    return QSettings(unread, QSettings::UserScope, name, name);
}

std::optional<int> RememberedPreset(QString& problem) {
    problem.clear();
    QSettings settings = PanelSettings();
    const QVariant kept = settings.value(QLatin1String(kLastPresetKey));
    // The inert settings also end here, since their reader succeeds with no values.
    if (!kept.isValid()) return std::nullopt;
    bool number = false;
    // "3" gives 3, while "abc" or "-1" falls through to preset 0 with the problem told.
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
    // The temporary is destroyed at the end of the statement, and QSettings writes pending changes
    // in its destructor. The index is stored unchecked; its range is tested on reading.
    PanelSettings().setValue(QLatin1String(kLastPresetKey), index);
}
