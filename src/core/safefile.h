// The user's files (preset.dat, presetname.txt): one writer that never leaves a part-written file,
// one lock for a read-modify-write, and one reader that cannot hang or swallow memory.
//
// Every program that writes a user file goes through WriteFileSafely, under LockFile when it read
// the file first; every reader goes through ReadFileGuarded. None of them throws.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velmora {

// The system calls the writer makes at the steps that decide whether the data is safe. Tests
// derive from it to watch the steps or make one fail; each returns what the system call returns
// and leaves errno set on failure.
struct FileOps {
    virtual ~FileOps() = default;
    virtual int Open(const char* path, int flags, mode_t mode) const;
    virtual ssize_t Write(int fd, const void* data, size_t size) const;
    virtual int Fsync(int fd) const;
    // posix_fallocate from 0 to `size`: returns the error number itself, as it does.
    virtual int Allocate(int fd, off_t size) const;
    virtual int Rename(const char* from, const char* to) const;
    virtual int Close(int fd) const;
};

// The plain system calls.
const FileOps& SystemFileOps();

// `path` with every symbolic link along its last component followed (a link to a link too), so
// that writing the result changes what the link points at and keeps the link. A link that points
// nowhere gives the path it names. Relative targets are taken from the link's folder.
std::string ResolveLinks(const std::string& path);

struct WriteResult {
    int error = 0;        // errno of the step that failed; 0 when the file was written
    std::string message;  // what failed, with the path: "cannot write /a/preset.dat: ..."
    std::string target;   // the file written: `path` with its links followed
    // Written, but something after the rename failed: the folder could not be synced, so the new
    // contents may not yet survive a power loss.
    std::string warning;
    bool inPlace = false;  // written over the old bytes: the folder takes no new file, or the
                           // file is another user's

    bool Ok() const { return error == 0; }
};

// Writes `bytes` as the whole contents of the file `path` names:
// - follows symbolic links to the target (the links stay);
// - refuses (EACCES) an existing file the caller may not write, whatever the folder allows;
// - writes a new file in the target's folder, gives it the old file's owner, group and mode (a
//   new file gets 0666 less the umask), fsyncs it, renames it over the target and fsyncs the
//   folder, so a reader sees the old or the new contents and a crash leaves one of them. The
//   user's own file in a group the user is not in keeps its owner; its group becomes the folder's,
//   with no more rights than others have;
// - only where the folder takes no new file (EACCES/EPERM), or the file is another user's (a
//   rename would make it ours), writes the existing file in place: its final size reserved first
//   (posix_fallocate), so a full disk fails before any byte changes, then every write checked,
//   truncated to size, fsynced. A crash or an I/O error part way through can still mix bytes.
// On failure the target is untouched, except when an in-place write failed after its
// reservation. A failed sync of the folder after the rename is a warning, not a failure.
WriteResult WriteFileSafely(const std::string& path, const std::vector<uint8_t>& bytes,
                            const FileOps& ops = SystemFileOps());

// Removes what a writer killed between its fsync and its rename left of the file `path` names:
// ".<name>.<16 hex digits>.tmp" beside the target. Only under the file's lock, where no writer can
// be using one. Returns how many were removed.
int RemoveStaleTemporaries(const std::string& path);

// The file beside the user's files that is locked where their folder cannot be; there only while
// a writer holds it (or when one was killed holding it, until the next writer's release).
inline constexpr const char* kFolderLockName = ".velmora.lock";

// An exclusive advisory lock held by the reader-writer of user files for a read-modify-write,
// released when the object goes away.
//
// It is an flock on the folder that holds the file (its links followed), opened read-only: the
// writer renames a new inode over the file, which leaves the folder's inode as it is, and nothing
// is created, so the lock works where the folder takes no new file and leaves nothing behind.
// Files in one folder share its lock. Where the folder cannot be opened (no read permission) the
// file itself is locked, checked after locking to still be the file the path names; a writer of
// such a folder and one that can read it then lock different things, which only another user
// with other rights on the folder could be.
//
// A file system that locks only files open for writing (NFS turns an flock into a byte-range
// lock) refuses that flock with EBADF, ENOLCK, EOPNOTSUPP or EINVAL. There the lock is taken on
// kFolderLockName in the same folder instead, opened for writing (never through a link), with
// flock or, where even that is refused, a write lock on the whole file; it is created when
// missing and removed again on release, while still locked and only if the name still leads to
// the file locked. Every writer of a folder on one file system meets the same refusal, so all of
// them lock the same thing. A folder that is merely locked by another program is waited for, never
// worked around. Where the folder takes no new file either, there is no lock to be had.
class FileLock {
  public:
    FileLock() = default;
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

    bool Held() const { return !held_.empty(); }
    int Error() const { return error_; }  // errno when not held; EWOULDBLOCK after the wait
    const std::string& Message() const { return message_; }  // why not held, with the path
    // The (first) folder or file locked: the folder, the file, or the folder's lock file.
    const std::string& LockPath() const { return lockPath_; }
    void Release();

  private:
    friend FileLock LockFiles(const std::vector<std::string>& paths, int waitMs);
    struct Hold {
        int fd = -1;
        std::string lockFile;  // the lock file to remove on release; "" for a folder or file
        dev_t dev = 0;         // of the lock file
        ino_t ino = 0;
    };
    std::vector<Hold> held_;
    int error_ = 0;
    std::string message_;
    std::string lockPath_;
};

// How long a writer waits for another holder of the lock. An import or a Save holds it for
// milliseconds; a holder stuck for longer is reported rather than waited out.
inline constexpr int kLockWaitMs = 3000;

// Takes the lock for the file `path` names, waiting up to `waitMs` for another holder.
FileLock LockFile(const std::string& path, int waitMs = kLockWaitMs);
// Takes the locks of every file in `paths` at once: each folder once, in an order that every
// program shares (by device and inode), so that two writers of files in different folders cannot
// wait on each other.
FileLock LockFiles(const std::vector<std::string>& paths, int waitMs = kLockWaitMs);

struct ReadResult {
    int error = 0;       // errno-like: ENOENT, EISDIR, EINVAL (not a regular file), EFBIG, ...
    std::string reason;  // for messages: "is a folder", "is too large (N bytes, at most M)"
    std::vector<uint8_t> bytes;

    bool Ok() const { return error == 0; }
};

// Reads the regular file `path` names, at most `limit` bytes: opened once (never blocking, so a
// FIFO or a device cannot hang it), checked with fstat to be a regular file, and refused (EFBIG)
// when it holds more than `limit` bytes. Never throws.
ReadResult ReadFileGuarded(const std::string& path, size_t limit);

// A 64-bit hash of file contents (FNV-1a), to tell whether a file changed since it was read.
uint64_t ContentHash(const uint8_t* data, size_t size);
inline uint64_t ContentHash(const std::vector<uint8_t>& bytes) {
    return ContentHash(bytes.data(), bytes.size());
}

// Renames the file `path` names (links followed) to "<target>.<tag>", or "<target>.<tag>-2",
// "-3"... when that exists, never replacing a file. Returns the new name, or "" with errno set.
std::string MoveAside(const std::string& path, const std::string& tag = "damaged");

}  // namespace velmora
