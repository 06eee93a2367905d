/*
 * Writes, removes and recognises the desktop entry that starts the panel at login. EntryText
 * builds the entry, with ExecArgument quoting the program's path, and Write stores it. Enabled
 * goes the other way: it reads the file and hands the text to EntryStarts, which undoes the
 * escaping with Unescaped, splits Exec with ExecArguments and compares the program with
 * SameProgram. ExecArgument and these two readers have to stay inverse to each other, or an entry
 * just written would read as off.
 */
#include "autostart.h"

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "core/safefile.h"
#include "xdgbase.h"

namespace autostart {

namespace {

// An argument of Exec as the desktop entry rules read it: quoted where it holds anything beyond
// the plainest characters, and the value escaped as every string value is.
QString ExecArgument(const QString& arg) {
    // An empty argument counts as not plain, so it is written as a pair of quotes; unquoted it
    // would vanish from the line.
    bool plain = !arg.isEmpty();
    for (const QChar c : arg) {
        if (!(c.isLetterOrNumber() || QStringLiteral("/._+-").contains(c))) plain = false;
    }
    QString out = arg;
    // A percent sign starts a field code in Exec, so a literal one is doubled. It is not among the
    // plain characters either, so such a path is quoted as well.
    out.replace(QLatin1Char('%'), QStringLiteral("%%"));
    if (plain) return out;
    QString quoted;
    for (const QChar c : out) {
        if (QStringLiteral("\"`$\\").contains(c)) quoted += QLatin1Char('\\');
        quoted += c;
    }
    quoted = QLatin1Char('"') + quoted + QLatin1Char('"');
    // The second of two layers: the loop above escapes for the quotes, and this doubles every
    // backslash for the string value. The argument a$b becomes "a\$b" and then "a\\$b"; a single
    // backslash ends up as four.
    return quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
}

// A string value as the desktop entry rules escape it.
QString Unescaped(const QString& value) {
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        // A backslash that ends the value has nothing to escape and is kept as it is.
        if (value[i] != QLatin1Char('\\') || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        const QChar c = value[++i];
        if (c == QLatin1Char('s')) {
            out += QLatin1Char(' ');
        } else if (c == QLatin1Char('n')) {
            out += QLatin1Char('\n');
        } else if (c == QLatin1Char('t')) {
            out += QLatin1Char('\t');
        } else if (c == QLatin1Char('r')) {
            out += QLatin1Char('\r');
        } else if (c == QLatin1Char('\\')) {
            out += QLatin1Char('\\');
        } else {
            // An unknown escape keeps its backslash, so a \$ that was written with one backslash
            // still reaches ExecArguments as an escaped dollar sign.
            out += QLatin1Char('\\');
            out += c;
        }
    }
    return out;
}

// Exec's arguments, unquoted as ExecArgument quotes them; nothing for an unclosed quote.
std::optional<QStringList> ExecArguments(const QString& exec) {
    QStringList args;
    QString arg;
    bool inArg = false;
    bool quoted = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        if (quoted) {
            // Inside quotes a backslash escapes just these four characters; before any other it
            // stands for itself.
            if (c == QLatin1Char('\\') && i + 1 < exec.size() &&
                QStringLiteral("\"`$\\").contains(exec[i + 1])) {
                arg += exec[++i];
            } else if (c == QLatin1Char('"')) {
                quoted = false;
            } else {
                arg += c;
            }
        } else if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) {
            if (inArg) args << arg;
            arg.clear();
            inArg = false;
        } else {
            // Set apart from arg being non-empty, so that a quoted empty argument still counts as
            // one. Quotes may also open in the middle of an argument: a"b c" gives the single
            // argument ab c.
            inArg = true;
            if (c == QLatin1Char('"')) {
                quoted = true;
            } else {
                arg += c;
            }
        }
    }
    if (quoted) return std::nullopt;
    if (inArg) args << arg;
    // Done after the split, on the finished arguments. Single field codes such as %U are not
    // expanded and stay in the list as text.
    for (QString& a : args) a.replace(QStringLiteral("%%"), QStringLiteral("%"));
    return args;
}

// `named` (as Exec names it) is the file `program`.
bool SameProgram(const QString& named, const QString& program) {
    if (named.isEmpty()) return false;
    const QString found =
        named.contains(QLatin1Char('/')) ? named : QStandardPaths::findExecutable(named);
    const QString ours = QFileInfo(program).canonicalFilePath();
    // canonicalFilePath resolves links and is empty for a file that does not exist. Checking ours
    // for empty keeps two missing files from comparing as the same.
    return !found.isEmpty() && !ours.isEmpty() && QFileInfo(found).canonicalFilePath() == ours;
}

// One flag for the whole process, true until SetOffered changes it. The menu reads it while it is
// being built, so a change has to come before that.
bool& OfferedFlag() {
    static bool offered = true;
    return offered;
}

// An entry is a few hundred bytes.
constexpr size_t kLargestEntry = 64 * 1024;

}  // namespace

bool Offered() {
    return OfferedFlag();
}

void SetOffered(bool offered) {
    OfferedFlag() = offered;
}

QString EntryPath() {
    return XdgPath("XDG_CONFIG_HOME", QStringLiteral(".config"),
                   QStringLiteral("autostart/" VELMORA_APP_ID ".desktop"));
}

bool Exists() {
    return QFileInfo(EntryPath()).isFile();
}

bool Enabled(const QString& program) {
    const velmora::ReadResult read =
        velmora::ReadFileGuarded(QFile::encodeName(EntryPath()).toStdString(), kLargestEntry);
    // An entry that is missing, unreadable or refused by the guarded read counts as not enabled.
    if (!read.Ok()) return false;
    return EntryStarts(QByteArray(reinterpret_cast<const char*>(read.bytes.data()),
                                  static_cast<qsizetype>(read.bytes.size())),
                       program);
}

// Looks at keys in the [Desktop Entry] group alone, and where a key is repeated the last one wins.
// Hidden and the GNOME key are compared with exact lower-case words, so any other value leaves the
// entry in use. Without an Exec the argument list is empty and the answer is false.
bool EntryStarts(const QByteArray& text, const QString& program) {
    QString exec;
    bool hidden = false;
    bool disabled = false;
    bool inEntry = false;
    for (const QByteArray& raw : text.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
        if (line.startsWith(QLatin1Char('['))) {
            inEntry = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (!inEntry || equals < 0) continue;
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        if (key == QLatin1String("Exec")) {
            exec = Unescaped(value);
        } else if (key == QLatin1String("Hidden")) {
            hidden = value == QLatin1String("true");
        } else if (key == QLatin1String("X-GNOME-Autostart-enabled")) {
            disabled = value == QLatin1String("false");
        }
    }
    if (hidden || disabled) return false;
    const std::optional<QStringList> args = ExecArguments(exec);
    return args && !args->isEmpty() && SameProgram(args->first(), program) &&
           args->contains(QLatin1String("--background"));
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
    // An entry that is already gone counts as removed, since the state asked for holds.
    if (::unlink(path.constData()) == 0 || errno == ENOENT) return QString();
    return QStringLiteral("cannot remove %1: %2")
        .arg(QDir::toNativeSeparators(EntryPath()), QString::fromLocal8Bit(std::strerror(errno)));
}

}  // namespace autostart
