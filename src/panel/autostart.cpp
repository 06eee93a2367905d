#include "autostart.h"

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <vector>

#include "core/safefile.h"
#include "xdgbase.h"

namespace autostart {

namespace {

// An argument of Exec as the desktop entry rules read it: quoted where it holds anything beyond
// the plainest characters, and the value escaped as every string value is.
QString ExecArgument(const QString& arg) {
    bool plain = !arg.isEmpty();
    for (const QChar c : arg) {
        if (!(c.isLetterOrNumber() || QStringLiteral("/._+-").contains(c))) plain = false;
    }
    QString out = arg;
    out.replace(QLatin1Char('%'), QStringLiteral("%%"));
    if (plain) return out;
    QString quoted;
    for (const QChar c : out) {
        if (QStringLiteral("\"`$\\").contains(c)) quoted += QLatin1Char('\\');
        quoted += c;
    }
    quoted = QLatin1Char('"') + quoted + QLatin1Char('"');
    return quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
}

}  // namespace

QString EntryPath() {
    return XdgPath("XDG_CONFIG_HOME", QStringLiteral(".config"),
                   QStringLiteral("autostart/" VELMORA_APP_ID ".desktop"));
}

bool Exists() {
    return QFileInfo(EntryPath()).isFile();
}

QByteArray EntryText(const QString& program) {
    return QByteArrayLiteral(
               "[Desktop Entry]\n"
               "Type=Application\n"
               "Name=Velmora\n"
               "Comment=Keeps the microphone processor on its preset, with an icon in the tray\n"
               "Icon=" VELMORA_APP_ID
               "\n"
               "Exec=") +
           ExecArgument(program).toUtf8() +
           QByteArrayLiteral(
               " --data-home --background\n"
               "Terminal=false\n"
               "NoDisplay=true\n"
               "X-GNOME-Autostart-enabled=true\n");
}

QString Write(const QString& program) {
    const QString path = EntryPath();
    // A folder that is a link is used as it is; mkpath follows it.
    const QString folder = QFileInfo(path).path();
    if (!QDir().mkpath(folder)) {
        return QStringLiteral("cannot create the folder %1").arg(QDir::toNativeSeparators(folder));
    }
    const QByteArray text = EntryText(program);
    const velmora::WriteResult written = velmora::WriteFileSafely(
        QFile::encodeName(path).toStdString(), std::vector<uint8_t>(text.begin(), text.end()));
    return written.Ok() ? QString() : QString::fromStdString(written.message);
}

QString Remove() {
    const QByteArray path = QFile::encodeName(EntryPath());
    if (::unlink(path.constData()) == 0 || errno == ENOENT) return QString();
    return QStringLiteral("cannot remove %1: %2")
        .arg(QDir::toNativeSeparators(EntryPath()), QString::fromLocal8Bit(std::strerror(errno)));
}

}  // namespace autostart
