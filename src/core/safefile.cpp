#include "core/safefile.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>
#include <utility>

#include "core/lockcall.h"

namespace velmora {
namespace detail {
namespace {
std::atomic<FlockCall> installedFlock{&::flock};
}  // namespace

FlockCall SetFlockCall(FlockCall call) {
    return installedFlock.exchange(call != nullptr ? call : &::flock);
}
}  // namespace detail

namespace {

std::string Failure(const char* what, const std::string& path, int err) {
    return std::string(what) + " " + path + ": " + std::strerror(err);
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Every byte written, or errno of the first failure.
int WriteAll(const FileOps& ops, int fd, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ops.Write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        done += static_cast<size_t>(n);
    }
    return 0;
}

// Over the old bytes, for a file that cannot be replaced. The final size is reserved before the
// first byte changes, so a full disk or quota fails with the file as it was; past that only an
// I/O error or a crash part way can leave old and new bytes mixed, which no in-place write can
// rule out (the rename is the only atomic step, and here it cannot be had).
int WriteInPlace(const FileOps& ops, const std::string& target, const std::vector<uint8_t>& bytes,
                 std::string& message) {
    const int fd = ops.Open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY, 0);
    if (fd < 0) return errno;
    int err = ops.Allocate(fd, static_cast<off_t>(bytes.size()));
    if (err == EOPNOTSUPP || err == EINVAL) {
        message = "cannot write " + target + ": its folder " + FolderOf(target) +
                  " takes no new file, and its file system cannot set space aside for writing "
                  "it in place safely";
    }
    if (err == 0) err = WriteAll(ops, fd, bytes);
    if (err == 0 && ::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) err = errno;
    if (err == 0 && ops.Fsync(fd) != 0) err = errno;
    if (ops.Close(fd) != 0 && err == 0) err = errno;
    return err;
}

// A new file beside the target, named after it so a leftover says whose it was.
int CreateTemporary(const FileOps& ops, const std::string& target, mode_t mode, std::string& name) {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    const std::string stem = FolderOf(target) + "/." + BaseOf(target) + ".";
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[17];
        std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
        name = stem + suffix + ".tmp";
        const int fd =
            ops.Open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

// Whether `path` (not followed) is still the file dev/ino.
bool StillNames(const std::string& path, dev_t dev, ino_t ino) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && st.st_dev == dev && st.st_ino == ino;
}

// A lock file goes only while its name still leads to the file that was locked: whatever has
// taken the name since is someone else's. A folder that allows no removal keeps it.
void RemoveIfStill(const std::string& path, dev_t dev, ino_t ino) {
    if (StillNames(path, dev, ino)) ::unlink(path.c_str());
}

int SyncFolder(const FileOps& ops, const std::string& target) {
    const std::string folder = FolderOf(target);
    const int fd = ops.Open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) return errno;
    int err = 0;
    // Some file systems cannot sync a folder; the rename is then as durable as they make it.
    if (ops.Fsync(fd) != 0 && errno != EINVAL) err = errno;
    ops.Close(fd);
    return err;
}

}  // namespace

int FileOps::Open(const char* path, int flags, mode_t mode) const {
    int fd;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

ssize_t FileOps::Write(int fd, const void* data, size_t size) const {
    return ::write(fd, data, size);
}

int FileOps::Fsync(int fd) const {
    return ::fsync(fd);
}

int FileOps::Allocate(int fd, off_t size) const {
    int err;
    do {
        err = ::posix_fallocate(fd, 0, size);
    } while (err == EINTR);
    return err;
}

int FileOps::Rename(const char* from, const char* to) const {
    return ::rename(from, to);
}

int FileOps::Close(int fd) const {
    return ::close(fd);
}

const FileOps& SystemFileOps() {
    static const FileOps ops;
    return ops;
}

std::string ResolveLinks(const std::string& path) {
    std::string current = path;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
        char buffer[PATH_MAX];
        const ssize_t n = ::readlink(current.c_str(), buffer, sizeof buffer - 1);
        if (n <= 0) return current;
        const std::string link(buffer, static_cast<size_t>(n));
        current = link.front() == '/' ? link : FolderOf(current) + "/" + link;
    }
    return current;
}

WriteResult WriteFileSafely(const std::string& path, const std::vector<uint8_t>& bytes,
                            const FileOps& ops) {
    WriteResult result;
    result.target = ResolveLinks(path);
    const std::string& target = result.target;
    const auto fail = [&](const char* what, const std::string& where, int err) {
        result.error = err;
        result.message = Failure(what, where, err);
        return result;
    };

    const auto inPlace = [&] {
        result.inPlace = true;
        std::string message;
        const int err = WriteInPlace(ops, target, bytes, message);
        if (err == 0) return result;
        fail("cannot write", target, err);
        if (!message.empty()) result.message = message;
        return result;
    };

    struct stat old {};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    if (!exists && errno != ENOENT) return fail("cannot write", target, errno);
    if (exists) {
        if (!S_ISREG(old.st_mode)) return fail("cannot write", target, EINVAL);
        // The folder may take the new file, but a file the user may not write stays as it is.
        if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
            return fail("cannot write", target, errno);
    }

    std::string temporary;
    const int fd = CreateTemporary(ops, target, exists ? 0600 : 0666, temporary);
    if (fd < 0) {
        const int err = errno;
        if (!exists || (err != EACCES && err != EPERM))
            return fail("cannot create a file in", FolderOf(target), err);
        return inPlace();
    }

    int err = 0;
    mode_t mode = old.st_mode & 07777;
    if (exists && ::fchown(fd, old.st_uid, old.st_gid) != 0) {
        err = errno;
        // The user's own file in a group the user is not in: the owner stays, the group becomes
        // the folder's, and that group may do no more than anyone else could.
        if (err == EPERM && old.st_uid == ::geteuid()) {
            err = 0;
            mode = (mode & ~(S_ISGID | S_IRWXG)) | (mode & S_IRWXO) << 3;
        }
    }
    if (err == EPERM) {
        // Another user's file: renaming would hand it to us, so it is written in place.
        ops.Close(fd);
        ::unlink(temporary.c_str());
        return inPlace();
    }
    // After the owner: a change of owner clears the set-id bits that the mode then restores.
    if (err == 0 && exists && ::fchmod(fd, mode) != 0) err = errno;
    if (err == 0) err = WriteAll(ops, fd, bytes);
    if (err == 0 && ops.Fsync(fd) != 0) err = errno;
    if (ops.Close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && ops.Rename(temporary.c_str(), target.c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlink(temporary.c_str());
        return fail("cannot write", target, err);
    }
    // The rename replaced the file: whatever the folder's sync says, the write happened.
    err = SyncFolder(ops, target);
    if (err != 0) result.warning = Failure("cannot sync the folder of", target, err);
    return result;
}

int RemoveStaleTemporaries(const std::string& path) {
    const std::string target = ResolveLinks(path);
    const std::string folder = FolderOf(target);
    const std::string prefix = "." + BaseOf(target) + ".";
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return 0;
    int removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        // The writer's own pattern only: ".<name>.<16 hex digits>.tmp".
        constexpr size_t kHex = 16;
        if (name.size() != prefix.size() + kHex + 4 ||
            name.compare(0, prefix.size(), prefix) != 0 ||
            name.compare(prefix.size() + kHex, 4, ".tmp") != 0)
            continue;
        const std::string hex = name.substr(prefix.size(), kHex);
        if (hex.find_first_not_of("0123456789abcdef") != std::string::npos) continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode))
            continue;
        if (::unlinkat(::dirfd(dir), name.c_str(), 0) == 0) ++removed;
    }
    ::closedir(dir);
    return removed;
}

FileLock::FileLock(FileLock&& other) noexcept
    : held_(std::move(other.held_)),
      error_(other.error_),
      message_(std::move(other.message_)),
      lockPath_(std::move(other.lockPath_)) {
    other.held_.clear();
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        Release();
        held_ = std::move(other.held_);
        error_ = other.error_;
        message_ = std::move(other.message_);
        lockPath_ = std::move(other.lockPath_);
        other.held_.clear();
    }
    return *this;
}

FileLock::~FileLock() {
    Release();
}

void FileLock::Release() {
    // Closing the only descriptor drops its lock; the last taken goes first. A lock file is removed
    // while still locked: a writer waiting on it then finds, once it has it, that the name leads
    // elsewhere, and locks the file there instead of one nobody else will look at.
    for (auto hold = held_.rbegin(); hold != held_.rend(); ++hold) {
        if (!hold->lockFile.empty()) RemoveIfStill(hold->lockFile, hold->dev, hold->ino);
        ::close(hold->fd);
    }
    held_.clear();
}

namespace {

// One thing to lock: a folder, or where it cannot be read, one of its files that the caller
// names and that exists.
struct LockPlace {
    std::string folder;
    std::vector<std::string> targets;  // the caller's files in it
    dev_t dev = 0;                     // of the folder: what orders and merges places
    ino_t ino = 0;
    std::string path;  // what is locked
    bool isFile = false;
    std::string lockFile;  // where the folder's lock file is what is locked
    int fd = -1;
    dev_t lockedDev = 0;  // of what is locked
    ino_t lockedIno = 0;
    std::string message;  // why it could not be locked, where errno alone would not say
};

// flock through the call tests may replace, again after a signal; 0 or errno.
int Flock(int fd, int operation) {
    const detail::FlockCall call = detail::installedFlock.load();
    for (;;) {
        if (call(fd, operation) == 0) return 0;
        if (errno != EINTR) return errno;
    }
}

// What a file system that locks only files open for writing, or one with no flock, answers.
bool FlockRefused(int err) {
    return err == EBADF || err == ENOLCK || err == EOPNOTSUPP || err == EINVAL;
}

// The lock on a file open for writing, without waiting: flock, or where that is refused a write
// lock on the whole file, held by the open file as an flock is (a lock of the process would
// neither keep out another thread's writer nor survive its closing any copy of the file). 0,
// EWOULDBLOCK while another holds it, or errno.
int LockForWriting(int fd) {
    const int err = Flock(fd, LOCK_EX | LOCK_NB);
    if (!FlockRefused(err)) return err;
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    int result;
    do {
        result = ::fcntl(fd, F_OFD_SETLK, &whole);
    } while (result != 0 && errno == EINTR);
    if (result == 0) return 0;
    return errno == EACCES || errno == EAGAIN ? EWOULDBLOCK : errno;
}

// Where the folder's own lock is refused: its lock file, made when missing, waited for until
// `deadline` as the folder is. 0 or errno, with place.message saying why in words.
int TakeLockFile(LockPlace& place, std::chrono::steady_clock::time_point deadline) {
    if (place.fd >= 0) ::close(place.fd);
    place.fd = -1;
    place.isFile = false;
    place.lockFile = (place.folder == "/" ? "" : place.folder) + "/" + kFolderLockName;
    place.path = place.lockFile;
    const char* path = place.lockFile.c_str();
    const auto refuse = [&](int err, const std::string& what) {
        place.message = "cannot lock " + place.folder +
                        ": its file system locks only files open for writing, and " +
                        place.lockFile + " " + what;
        return err;
    };
    const auto inTheWay = [&](mode_t mode) {
        if (S_ISLNK(mode)) return refuse(ELOOP, "is a symbolic link, not a lock file");
        if (S_ISDIR(mode)) return refuse(EISDIR, "is a folder, not a lock file");
        return refuse(EINVAL, "is not a regular file");
    };
    int lateTries = 0;
    for (;;) {
        // Whatever else has the name is left as it is: never followed, opened or removed.
        struct stat st {};
        if (::lstat(path, &st) == 0 && !S_ISREG(st.st_mode)) return inTheWay(st.st_mode);
        constexpr int kFlags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;
        bool made = true;
        int fd = ::open(path, kFlags | O_CREAT | O_EXCL, 0666);
        if (fd < 0 && errno == EEXIST) {
            made = false;
            fd = ::open(path, kFlags);
        }
        if (fd < 0) {
            const int err = errno;
            // Gone between the two opens (its holder's release) or a signal: again. A folder
            // gone meanwhile fails the first open with ENOENT and is reported.
            if ((err == ENOENT && !made) || err == EINTR) continue;
            if (err == ELOOP) return inTheWay(S_IFLNK);
            return refuse(err, std::string("cannot be opened: ") + std::strerror(err));
        }
        if (::fstat(fd, &st) != 0) {
            const int err = errno;
            ::close(fd);
            return refuse(err, std::string("cannot be read: ") + std::strerror(err));
        }
        if (!S_ISREG(st.st_mode)) {
            ::close(fd);
            return inTheWay(st.st_mode);
        }
        place.fd = fd;
        place.lockedDev = st.st_dev;
        place.lockedIno = st.st_ino;
        int err;
        while ((err = LockForWriting(fd)) == EWOULDBLOCK &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (err == 0 && StillNames(place.lockFile, place.lockedDev, place.lockedIno)) return 0;
        // Locked, but its holder removed it before letting go (or a server says it is gone):
        // the lock is whichever file has the name now. Past the deadline only a few more tries,
        // so that a name that never stays put cannot hold the writer here.
        if (err == 0 || err == ESTALE) {
            ::close(fd);
            place.fd = -1;
            if (std::chrono::steady_clock::now() < deadline || ++lateTries < 3) continue;
            return err == 0 ? EWOULDBLOCK
                            : refuse(err, std::string("cannot be locked: ") + std::strerror(err));
        }
        if (err == EWOULDBLOCK) return err;
        // No lock can be had on it: one made just now goes again, unless the name has moved on.
        if (made) RemoveIfStill(place.lockFile, place.lockedDev, place.lockedIno);
        return refuse(err, std::string("cannot be locked: ") + std::strerror(err));
    }
}

// Opens what locks `place`; -1 with errno when neither the folder nor one of its files can be.
int OpenLockPlace(LockPlace& place) {
    place.path = place.folder;
    place.isFile = false;
    place.fd = ::open(place.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (place.fd < 0 && errno == EACCES) {
        for (const std::string& target : place.targets) {
            place.fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
            if (place.fd >= 0) {
                place.path = target;
                place.isFile = true;
                break;
            }
        }
        // Nothing there to lock: say why the folder could not be used.
        if (place.fd < 0) errno = EACCES;
    }
    if (place.fd < 0) return -1;
    struct stat st {};
    if (::fstat(place.fd, &st) != 0) {
        const int err = errno;
        ::close(place.fd);
        errno = err;
        return place.fd = -1;
    }
    place.lockedDev = st.st_dev;
    place.lockedIno = st.st_ino;
    return place.fd;
}

// Waits for the flock on `place` until `deadline`; 0 or errno. A locked file that a writer has
// since replaced by rename is opened again, since its old inode locks nothing any more. Where
// the file system refuses the flock outright, the folder's lock file is taken instead.
int TakeLock(LockPlace& place, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        if (const int err = Flock(place.fd, LOCK_EX | LOCK_NB); err != 0) {
            if (FlockRefused(err)) return TakeLockFile(place, deadline);
            if (err != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) return err;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        if (!place.isFile) return 0;
        struct stat st {};
        if (::stat(place.path.c_str(), &st) == 0 && st.st_dev == place.lockedDev &&
            st.st_ino == place.lockedIno)
            return 0;
        ::close(place.fd);
        if (OpenLockPlace(place) < 0) return errno;
    }
}

}  // namespace

FileLock LockFile(const std::string& path, int waitMs) {
    return LockFiles({path}, waitMs);
}

FileLock LockFiles(const std::vector<std::string>& paths, int waitMs) {
    FileLock lock;
    std::vector<LockPlace> places;
    const auto fail = [&](int err, const std::string& where, const std::string& message = "") {
        for (const LockPlace& place : places) {
            if (place.fd >= 0) ::close(place.fd);
        }
        // What was taken goes, lock files with it.
        lock.Release();
        lock.error_ = err;
        lock.lockPath_ = where;
        lock.message_ = err == EWOULDBLOCK ? where + " is locked by another program"
                        : !message.empty() ? message
                                           : Failure("cannot lock", where, err);
        return std::move(lock);
    };
    // Each folder once, however many paths lead into it: a second flock on another descriptor of
    // it would wait for the first.
    for (const std::string& path : paths) {
        const std::string target = ResolveLinks(path);
        const std::string folder = FolderOf(target);
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0) return fail(errno, folder);
        auto place = std::find_if(places.begin(), places.end(), [&](const LockPlace& p) {
            return p.dev == st.st_dev && p.ino == st.st_ino;
        });
        if (place == places.end()) {
            LockPlace added;
            added.folder = folder;
            added.dev = st.st_dev;
            added.ino = st.st_ino;
            places.push_back(added);
            place = places.end() - 1;
        }
        place->targets.push_back(target);
    }
    std::sort(places.begin(), places.end(), [](const LockPlace& a, const LockPlace& b) {
        return std::pair(a.dev, a.ino) < std::pair(b.dev, b.ino);
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (LockPlace& place : places) {
        if (OpenLockPlace(place) < 0) return fail(errno, place.folder);
        if (const int err = TakeLock(place, deadline); err != 0)
            return fail(err, place.path, place.message);
        lock.held_.push_back({place.fd, place.lockFile, place.lockedDev, place.lockedIno});
        place.fd = -1;
    }
    if (!places.empty()) lock.lockPath_ = places.front().path;
    return lock;
}

ReadResult ReadFileGuarded(const std::string& path, size_t limit) {
    ReadResult result;
    const auto fail = [&](int err, std::string reason) {
        result.error = err;
        result.reason = std::move(reason);
        result.bytes.clear();
        return result;
    };
    const auto kind = [](mode_t mode) -> std::string {
        if (S_ISDIR(mode)) return "is a folder";
        if (S_ISFIFO(mode)) return "is a FIFO, not a file";
        if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device, not a file";
        if (S_ISSOCK(mode)) return "is a socket, not a file";
        return "is not a regular file";
    };
    // Looked at before opening, so that no device is ever opened; checked again on the open file.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return fail(errno, std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return fail(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, kind(st.st_mode));

    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail(errno, std::strerror(errno));
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int err = errno;
        ::close(fd);
        if (!S_ISREG(st.st_mode))
            return fail(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, kind(st.st_mode));
        return fail(err, std::strerror(err));
    }
    const auto tooLarge = [&](unsigned long long size) {
        ::close(fd);
        return fail(EFBIG, "is too large (" + std::to_string(size) + " bytes, at most " +
                               std::to_string(limit) + ")");
    };
    if (static_cast<unsigned long long>(st.st_size) > limit) return tooLarge(st.st_size);

    // One byte past the limit tells a file that grew since fstat.
    result.bytes.resize(limit + 1);
    size_t got = 0;
    while (got < result.bytes.size()) {
        const ssize_t n = ::read(fd, result.bytes.data() + got, result.bytes.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return fail(err, std::strerror(err));
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    if (got > limit) return tooLarge(got);
    ::close(fd);
    result.bytes.resize(got);
    return result;
}

uint64_t ContentHash(const uint8_t* data, size_t size) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < size; ++i) {
        hash ^= data[i];
        hash *= 0x100000001b3ull;
    }
    return hash;
}

std::string MoveAside(const std::string& path, const std::string& tag) {
    const std::string target = ResolveLinks(path);
    for (int n = 1; n < 10000; ++n) {
        const std::string name = target + "." + tag + (n == 1 ? "" : "-" + std::to_string(n));
        // A new name is taken atomically; a file system without renameat2's flag gets a link
        // that cannot replace either, then the old name goes.
        if (::renameat2(AT_FDCWD, target.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0)
            return name;
        if (errno == EEXIST) continue;
        if (errno != EINVAL && errno != ENOSYS) return "";
        if (::link(target.c_str(), name.c_str()) == 0) {
            if (::unlink(target.c_str()) != 0) return "";
            return name;
        }
        if (errno != EEXIST) return "";
    }
    errno = EEXIST;
    return "";
}

}  // namespace velmora
