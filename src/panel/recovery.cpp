#include "recovery.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <filesystem>
#include <system_error>

#include "core/presetbank.h"
#include "core/safefile.h"
#include "xdgbase.h"

namespace {

const QString kLockSuffix = QStringLiteral(".lock");

QString Canonical(const QString& folder) {
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(QDir(folder).absolutePath()) : canonical;
}

// "unsaved-<hash>": the start of the names of the folder's files. A file of that exact name is
// an older panel's, which held no lock.
QString Prefix(const QString& canonicalFolder) {
    const QByteArray hash =
        QCryptographicHash::hash(canonicalFolder.toUtf8(), QCryptographicHash::Sha256)
            .toHex()
            .left(16);
    return QStringLiteral("unsaved-") + QString::fromLatin1(hash);
}

// A panel holds the lock of `file` now.
bool Held(const QString& file) {
    const int fd = ::open(QFile::encodeName(file + kLockSuffix).constData(),
                          O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

}  // namespace

CRecovery::CRecovery(const QString& folder) : folder_(Canonical(folder)) {
    const QString id = QString::number(QRandomGenerator::system()->generate64(), 16);
    path_ = StateHome() + QLatin1Char('/') + Prefix(folder_) + QLatin1Char('.') + id;
    // Where the lock cannot be made (no state folder), the file is kept all the same; another
    // panel might then take it for a gone one's, which only offers edits twice.
    std::error_code ignored;
    std::filesystem::create_directories(QFile::encodeName(StateHome()).toStdString(), ignored);
    lockFd_ = ::open(QFile::encodeName(path_ + kLockSuffix).constData(),
                     O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd_ >= 0 && ::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
        ::close(lockFd_);
        lockFd_ = -1;
    }
    writer_ = std::make_unique<velmora::LatestFileWriter>(
        path_.toStdString(), [](const std::string& path, const std::vector<uint8_t>& bytes) {
            std::error_code failed;  // a folder that cannot be made fails the write, which says so
            std::filesystem::create_directories(std::filesystem::path(path).parent_path(), failed);
            return velmora::WriteFileSafely(path, bytes);
        });
}

CRecovery::~CRecovery() {
    writer_.reset();  // the last write ends first
    if (lockFd_ >= 0) {
        QFile::remove(path_ + kLockSuffix);
        ::close(lockFd_);
    }
}

QString CRecovery::StateHome() {
    return XdgPath("XDG_STATE_HOME", QStringLiteral(".local/state"), QStringLiteral("velmora"));
}

QStringList CRecovery::KeptFiles(const QString& folder) {
    const QString prefix = Prefix(Canonical(folder));
    QStringList files;
    const QDir home(StateHome());
    for (const QString& name : home.entryList({prefix + QLatin1Char('*')}, QDir::Files)) {
        if (!name.endsWith(kLockSuffix)) files << home.filePath(name);
    }
    return files;
}

std::optional<CRecovery::Left> CRecovery::ReadLeft() const {
    writer_->Flush();
    // The locks of killed panels that kept nothing.
    const QDir home(StateHome());
    for (const QString& name :
         home.entryList({Prefix(folder_) + QLatin1Char('*') + kLockSuffix}, QDir::Files)) {
        const QString file = home.filePath(name.chopped(kLockSuffix.size()));
        if (file != path_ && !QFile::exists(file) && !Held(file))
            QFile::remove(home.filePath(name));
    }
    for (const QString& file : KeptFiles(folder_)) {
        if (file == path_ || Held(file)) continue;
        const velmora::ReadResult read = velmora::ReadFileGuarded(
            QFile::encodeName(file).toStdString(), velmora::kKeptEditsLimit);
        if (!read.Ok()) continue;
        const std::optional<Kept> kept = velmora::ParseKeptEdits(
            std::string_view(reinterpret_cast<const char*>(read.bytes.data()), read.bytes.size()),
            folder_.toStdString());
        if (kept) return Left{file, *kept};
    }
    return std::nullopt;
}

void CRecovery::DropLeft(const Left& left) {
    // Not while another panel has taken it meanwhile.
    if (Held(left.path)) return;
    QFile::remove(left.path);
    QFile::remove(left.path + kLockSuffix);
}

void CRecovery::Keep(const Kept& kept) {
    // A write that failed is tried again with the next call.
    if (written_ && written_->preset == kept.preset && written_->record == kept.record &&
        written_->name == kept.name && writer_->LastError().empty()) {
        return;
    }
    written_ = kept;
    const std::string text = velmora::KeptEditsText(folder_.toStdString(), *written_);
    writer_->Put(std::vector<uint8_t>(text.begin(), text.end()));
}

QString CRecovery::LastError() const {
    return QString::fromStdString(writer_->LastError());
}

void CRecovery::Drop() {
    if (written_) writer_->Remove();
    written_.reset();
}
