// The panel's settings file on arbitrary bytes, read as the panel reads it: the preset it showed
// last is one of the bank or nothing, and no value read can hang or crash the panel.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <cstdlib>

#include "core/presetbank.h"
#include "fuzz_check.h"
#include "panelsettings.h"

namespace {

QString SettingsFile() {
    static QTemporaryDir* home = [] {
        auto* dir = new QTemporaryDir();
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir->path()));
        QDir(dir->path()).mkpath(QStringLiteral("velmora"));
        return dir;
    }();
    return home->path() + QStringLiteral("/velmora/velmora.conf");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString path = SettingsFile();
    {
        QFile file(path);
        FUZZ_REQUIRE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    QString problem;
    const std::optional<int> preset = RememberedPreset(problem);
    if (preset) FUZZ_REQUIRE(*preset >= 0 && *preset < velmora::kPresetCount);
    FUZZ_REQUIRE(problem.size() < 400 + path.size());
    QSettings settings = PanelSettings();
    (void)settings.value(QStringLiteral("background/notify"), true).toBool();
    (void)settings.value(QStringLiteral("response/open"), false).toBool();
    (void)settings.value(QStringLiteral("response/geometry")).toByteArray();
    return 0;
}
