#include "panellock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <cerrno>
#include <cstring>

#include "core/safefile.h"
#include "xdgbase.h"

namespace {

// A pid and a path; anything larger is not a holder's.
constexpr size_t kLargestText = 64 * 1024;
// A holder that took the lock has its text written within milliseconds.
constexpr int kReadPollMs = 20;
// Each try loses only to a holder that removed the file between our open and our lock.
constexpr int kTakeTries = 8;

QString Strerror(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

bool SameFile(int fd, const QByteArray& path) {
    struct stat opened {};
    struct stat named {};
    return ::fstat(fd, &opened) == 0 && ::lstat(path.constData(), &named) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

}  // namespace

QString CPanelLock::PathFor(const QString& name) {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    struct stat st {};
    if (runtime.startsWith('/') && ::stat(runtime.constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
        st.st_uid == ::getuid()) {
        return QDir::cleanPath(QFile::decodeName(runtime) + QLatin1Char('/') + name +
                               QStringLiteral(".lock"));
    }
    return XdgPath("XDG_STATE_HOME", QStringLiteral(".local/state"), QStringLiteral("velmora")) +
           QLatin1Char('/') + name + QStringLiteral(".lock");
}

CPanelLock::CPanelLock(const QString& path) : path_(path) {
    const QByteArray file = QFile::encodeName(path);
    // The state folder is made on first use; the runtime folder is there.
    QDir().mkpath(QFileInfo(path).path());
    for (int attempt = 0; attempt < kTakeTries; ++attempt) {
        // Never blocking, so a FIFO put there cannot hang the start; never through a link.
        const int fd =
            ::open(file.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
        if (fd < 0) {
            error_ = QStringLiteral("cannot open %1: %2").arg(path, Strerror(errno));
            return;
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            error_ = QStringLiteral("%1 is not a regular file").arg(path);
            return;
        }
        const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        const int lockError = errno;
        // Its last holder removed it between our open and our lock: the path names a new file.
        if (!SameFile(fd, file)) {
            ::close(fd);
            continue;
        }
        if (locked) {
            fd_ = fd;
            state_ = State::Held;
            // What a gone holder wrote would name it to a second start until Record.
            if (::ftruncate(fd_, 0) != 0) error_ = Strerror(errno);
            return;
        }
        ::close(fd);
        if (lockError == EWOULDBLOCK) {
            state_ = State::Taken;
        } else {
            error_ = QStringLiteral("cannot lock %1: %2").arg(path, Strerror(lockError));
        }
        return;
    }
    error_ = QStringLiteral("%1 is replaced again and again").arg(path);
}

CPanelLock::~CPanelLock() {
    if (fd_ < 0) return;
    // Removed while still held, so that no start takes a file about to go; one that opened it
    // meanwhile sees it gone and makes its own.
    const QByteArray file = QFile::encodeName(path_);
    if (SameFile(fd_, file)) ::unlink(file.constData());
    ::close(fd_);
}

bool CPanelLock::Record(const QString& folder) {
    if (fd_ < 0) return false;
    const QByteArray text = HolderText(::getpid(), folder);
    return ::ftruncate(fd_, 0) == 0 &&
           ::pwrite(fd_, text.constData(), static_cast<size_t>(text.size()), 0) == text.size();
}

std::optional<CPanelLock::Holder> CPanelLock::ReadHolder(int waitMs) const {
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        const velmora::ReadResult read =
            velmora::ReadFileGuarded(QFile::encodeName(path_).toStdString(), kLargestText);
        if (read.Ok()) {
            const QByteArray text(reinterpret_cast<const char*>(read.bytes.data()),
                                  static_cast<qsizetype>(read.bytes.size()));
            if (std::optional<Holder> holder = ParseHolder(text)) return holder;
        }
        if (waited.elapsed() >= waitMs) return std::nullopt;
        QThread::msleep(kReadPollMs);
    }
}

QByteArray CPanelLock::HolderText(qint64 pid, const QString& folder) {
    return QByteArray::number(pid) + '\n' + QFile::encodeName(folder) + '\n';
}

std::optional<CPanelLock::Holder> CPanelLock::ParseHolder(const QByteArray& text) {
    // Both lines whole: a holder caught writing is read again.
    const qsizetype end = text.indexOf('\n');
    if (end <= 0 || !text.endsWith('\n') || text.size() <= end + 2) return std::nullopt;
    bool number = false;
    const qint64 pid = text.left(end).toLongLong(&number);
    if (!number || pid <= 0) return std::nullopt;
    return Holder{pid, QFile::decodeName(text.mid(end + 1).chopped(1))};
}
