#include "core/safefile.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>
#include <utility>

namespace velmora {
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
    : fds_(std::move(other.fds_)),
      error_(other.error_),
      message_(std::move(other.message_)),
      lockPath_(std::move(other.lockPath_)) {
    other.fds_.clear();
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        Release();
        fds_ = std::move(other.fds_);
        error_ = other.error_;
        message_ = std::move(other.message_);
        lockPath_ = std::move(other.lockPath_);
        other.fds_.clear();
    }
    return *this;
}

FileLock::~FileLock() {
    Release();
}

void FileLock::Release() {
    // Closing the only descriptor drops its flock; the last taken goes first.
    for (auto fd = fds_.rbegin(); fd != fds_.rend(); ++fd) ::close(*fd);
    fds_.clear();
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
    int fd = -1;
    dev_t lockedDev = 0;  // of what is locked
    ino_t lockedIno = 0;
};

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
// since replaced by rename is opened again, since its old inode locks nothing any more.
int TakeLock(LockPlace& place, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        if (::flock(place.fd, LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            if (err == EINTR) continue;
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
    const auto fail = [&](int err, const std::string& where) {
        for (const LockPlace& place : places) {
            if (place.fd >= 0) ::close(place.fd);
        }
        lock.error_ = err;
        lock.lockPath_ = where;
        lock.message_ = err == EWOULDBLOCK ? where + " is locked by another program"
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
        if (const int err = TakeLock(place, deadline); err != 0) return fail(err, place.path);
    }
    for (const LockPlace& place : places) lock.fds_.push_back(place.fd);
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
