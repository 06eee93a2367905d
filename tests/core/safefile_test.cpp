#include "core/safefile.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/presetbank.h"
#include "forcedflock.h"
#include "scratchfiles.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using velmora_test::Bytes;
using velmora_test::Folder;
using velmora_test::ForcedFlock;
using velmora_test::NoFlock;
using velmora_test::ReadAll;
using velmora_test::RefusedUnlessWritable;
using velmora_test::WriteAll;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct stat StatOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

// Runs `body` in a child process as the unprivileged user nobody; its exit status.
template <typename Body>
int AsNobody(Body body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(99);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 98;
}

// Logs each step against the file it concerns and can make one step fail.
struct RecordingOps : FileOps {
    mutable std::map<int, std::string> names;
    mutable std::vector<std::string> steps;
    // "write", "fsync", "rename", "allocate", "open-temporary", "open-folder", "fsync-folder"
    std::string failStep;
    int failErrno = EIO;

    std::string Kind(const std::string& path) const {
        if (path.find(".tmp") != std::string::npos) return "temporary";
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? "folder" : "target";
    }
    bool Fail(const std::string& step) const {
        if (step != failStep) return false;
        errno = failErrno;
        return true;
    }
    int Open(const char* path, int flags, mode_t mode) const override {
        const std::string kind = Kind(path);
        if (Fail("open-" + kind)) return -1;
        const int fd = FileOps::Open(path, flags, mode);
        if (fd >= 0) names[fd] = kind;
        steps.push_back("open " + kind);
        return fd;
    }
    ssize_t Write(int fd, const void* data, size_t size) const override {
        steps.push_back("write " + names[fd]);
        // Half at a time, so the writer must go on after a short write.
        if (Fail("write")) return -1;
        return FileOps::Write(fd, data, size > 1 ? size / 2 : size);
    }
    int Fsync(int fd) const override {
        steps.push_back("fsync " + names[fd]);
        if (Fail("fsync") || (names[fd] == "folder" && Fail("fsync-folder"))) return -1;
        return FileOps::Fsync(fd);
    }
    int Allocate(int fd, off_t size) const override {
        steps.push_back("allocate " + names[fd]);
        if (Fail("allocate")) return failErrno;
        return FileOps::Allocate(fd, size);
    }
    int Rename(const char* from, const char* to) const override {
        steps.push_back("rename " + Kind(from) + " " + Kind(to));
        if (Fail("rename")) return -1;
        return FileOps::Rename(from, to);
    }
    int Close(int fd) const override {
        names.erase(fd);
        return FileOps::Close(fd);
    }
};

TEST(WriteFileSafely, TemporaryIsSyncedRenamedAndTheFolderSynced) {
    Folder folder;
    const std::string path = folder / "preset.dat";
    WriteAll(path, {1, 2, 3});
    RecordingOps ops;
    const WriteResult r = WriteFileSafely(path, {4, 5, 6, 7}, ops);
    ASSERT_TRUE(r.Ok()) << r.message;
    EXPECT_FALSE(r.inPlace);
    EXPECT_EQ(ReadAll(path), (Bytes{4, 5, 6, 7}));
    // Only the final rename and folder sync may follow the temporary's sync.
    const std::vector<std::string> expected = {
        "open temporary",  "write temporary",         "write temporary", "write temporary",
        "fsync temporary", "rename temporary target", "open folder",     "fsync folder"};
    EXPECT_EQ(ops.steps, expected);
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"preset.dat"});
}

// Any step before the rename that fails leaves the old file whole and no temporary behind; once
// the rename happened the write is done, and a folder that cannot be synced is a warning.
TEST(WriteFileSafely, FailedSteps) {
    struct Case {
        const char* step;
        int error;
        const char* message;  // of the failure, or of the warning when the write happened
    };
    const Case cases[] = {
        {"open-temporary", ENOSPC, "cannot create a file in "},
        {"write", ENOSPC, "cannot write "},
        {"fsync", EIO, "cannot write "},
        {"rename", EXDEV, "cannot write "},
        {"open-folder", EACCES, "cannot sync the folder of "},
        {"fsync-folder", EIO, "cannot sync the folder of "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        Folder folder;
        const std::string path = folder / "preset.dat";
        WriteAll(path, {1, 2, 3});
        RecordingOps ops;
        ops.failStep = c.step;
        ops.failErrno = c.error;
        const WriteResult r = WriteFileSafely(path, {4, 5, 6, 7}, ops);
        EXPECT_EQ(folder.Names(), std::vector<std::string>{"preset.dat"});
        EXPECT_FALSE(r.inPlace);
        const bool renamed = std::string(c.message).find("sync") != std::string::npos;
        const std::string& said = renamed ? r.warning : r.message;
        EXPECT_NE(said.find(c.message), std::string::npos) << said;
        EXPECT_NE(said.find(std::strerror(c.error)), std::string::npos) << said;
        if (renamed) {
            EXPECT_TRUE(r.Ok()) << r.message;
            EXPECT_EQ(ReadAll(path), (Bytes{4, 5, 6, 7}));
        } else {
            EXPECT_EQ(r.error, c.error);
            EXPECT_TRUE(r.warning.empty());
            EXPECT_EQ(ReadAll(path), (Bytes{1, 2, 3}));
        }
    }
}

// A folder that takes no new file: the old file is written in place, its inode kept, a longer
// old file cut to the new size, its final size reserved before the first byte changes. Where the
// space cannot be had, the file is as it was to the byte.
TEST(WriteFileSafely, InPlaceOnlyWhereTheFolderTakesNoNewFile) {
    struct Case {
        int createError;  // of the temporary
        const char* failStep;
        int failError;
        int error;
        const char* message;
    };
    const Case cases[] = {
        {EACCES, "", 0, 0, ""},
        {EPERM, "", 0, 0, ""},
        {EROFS, "", 0, EROFS, "cannot create a file in "},  // nothing can be written there
        {EACCES, "allocate", ENOSPC, ENOSPC, "No space left on device"},
        {EACCES, "allocate", EDQUOT, EDQUOT, "quota"},
        {EACCES, "allocate", EOPNOTSUPP, EOPNOTSUPP, "takes no new file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.createError) + " " + c.failStep);
        Folder folder;
        const std::string path = folder / "preset.dat";
        const Bytes old = {1, 2, 3, 4, 5, 6};
        WriteAll(path, old);
        const ino_t inode = StatOf(path).st_ino;
        // The temporary cannot be made; then the in-place write meets the failure.
        struct Ops : RecordingOps {
            int createError = 0;
            int Open(const char* path, int flags, mode_t mode) const override {
                if (Kind(path) == "temporary") {
                    errno = createError;
                    return -1;
                }
                return RecordingOps::Open(path, flags, mode);
            }
        } ops;
        ops.createError = c.createError;
        ops.failStep = c.failStep;
        ops.failErrno = c.failError;
        const WriteResult r = WriteFileSafely(path, {7, 8, 9, 10, 11, 12, 13, 14}, ops);
        EXPECT_EQ(StatOf(path).st_ino, inode);
        EXPECT_EQ(folder.Names(), std::vector<std::string>{"preset.dat"});
        if (c.error != 0) {
            EXPECT_EQ(r.error, c.error);
            EXPECT_NE(r.message.find(c.message), std::string::npos) << r.message;
            if (c.error != EROFS) {
                EXPECT_NE(r.message.find(path), std::string::npos) << r.message;
            }
            EXPECT_EQ(ReadAll(path), old);
            EXPECT_EQ(std::count(ops.steps.begin(), ops.steps.end(), "write target"), 0);
            continue;
        }
        ASSERT_TRUE(r.Ok()) << r.message;
        EXPECT_TRUE(r.inPlace);
        EXPECT_EQ(ReadAll(path), (Bytes{7, 8, 9, 10, 11, 12, 13, 14}));
        EXPECT_EQ(ops.steps.front(), "open target");
        EXPECT_EQ(ops.steps[1], "allocate target");
        EXPECT_EQ(ops.steps.back(), "fsync target");
        // And shorter: cut to the new size.
        ASSERT_TRUE(WriteFileSafely(path, {1}, ops).Ok());
        EXPECT_EQ(ReadAll(path), Bytes{1});
    }
}

// Files a writer killed between its fsync and its rename left behind; nothing else goes.
TEST(RemoveStaleTemporaries, OnlyTheWritersOwn) {
    Folder folder;
    const std::string path = folder / "preset.dat";
    WriteAll(path, {1});
    const std::vector<std::string> stale = {".preset.dat.0123456789abcdef.tmp",
                                            ".preset.dat.ffffffffffffffff.tmp"};
    const std::vector<std::string> kept = {
        ".presetname.txt.0123456789abcdef.tmp",  // another file's: its own writer removes it
        ".preset.dat.0123456789ABCDEF.tmp",
        "preset.dat.0123456789abcdef.tmp",
        ".preset.dat.0123456789abcde.tmp",
        ".preset.dat.0123456789abcdef.tmp~",
        "preset.dat.damaged",
    };
    for (const auto& name : stale) WriteAll(folder / name, {2});
    for (const auto& name : kept) WriteAll(folder / name, {3});
    fs::create_directory(folder.Path() / ".preset.dat.aaaaaaaaaaaaaaaa.tmp");
    EXPECT_EQ(RemoveStaleTemporaries(path), 2);
    std::vector<std::string> left = kept;
    left.push_back(".preset.dat.aaaaaaaaaaaaaaaa.tmp");
    left.push_back("preset.dat");
    std::sort(left.begin(), left.end());
    EXPECT_EQ(folder.Names(), left);
    // Through a link: the target's folder.
    Folder other;
    fs::create_symlink(path, other / "preset.dat");
    WriteAll(folder / stale[0], {2});
    EXPECT_EQ(RemoveStaleTemporaries(other / "preset.dat"), 1);
    EXPECT_EQ(RemoveStaleTemporaries(folder / "missing/preset.dat"), 0);
}

TEST(WriteFileSafely, LinksAreFollowedAndKept) {
    Folder folder;
    fs::create_directory(folder.Path() / "real");
    const std::string target = folder / "real/bank.dat";
    WriteAll(target, {1});
    fs::create_symlink("real/bank.dat", folder.Path() / "first");        // relative to the link
    fs::create_symlink(folder / "first", folder.Path() / "preset.dat");  // a link to a link
    fs::create_symlink("real/new.dat", folder.Path() / "dangling");

    const WriteResult r = WriteFileSafely(folder / "preset.dat", {2, 3});
    ASSERT_TRUE(r.Ok()) << r.message;
    EXPECT_EQ(r.target, folder / "real/bank.dat");
    EXPECT_EQ(ReadAll(target), (Bytes{2, 3}));
    EXPECT_TRUE(fs::is_symlink(folder.Path() / "preset.dat"));
    EXPECT_TRUE(fs::is_symlink(folder.Path() / "first"));

    ASSERT_TRUE(WriteFileSafely(folder / "dangling", {4}).Ok());
    EXPECT_TRUE(fs::is_symlink(folder.Path() / "dangling"));
    EXPECT_EQ(ReadAll(folder / "real/new.dat"), (Bytes{4}));
}

TEST(WriteFileSafely, OwnerGroupAndModeAreKept) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the file another owner";
    Folder folder;
    const std::string path = folder / "preset.dat";
    WriteAll(path, {1});
    ASSERT_EQ(::chown(path.c_str(), 1234, 5678), 0);
    ASSERT_EQ(::chmod(path.c_str(), 02640), 0);
    ASSERT_TRUE(WriteFileSafely(path, {2}).Ok());
    const struct stat st = StatOf(path);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
    EXPECT_EQ(st.st_mode & 07777, 02640u);
    EXPECT_EQ(ReadAll(path), (Bytes{2}));
}

TEST(WriteFileSafely, NewFileTakesTheUmask) {
    Folder folder;
    const mode_t old = ::umask(027);
    const WriteResult r = WriteFileSafely(folder / "presetname.txt", {'a'});
    ::umask(old);
    ASSERT_TRUE(r.Ok()) << r.message;
    EXPECT_EQ(StatOf(folder / "presetname.txt").st_mode & 0777, 0640u);
}

// As an ordinary user: a file the user may not write is refused even in a folder that takes new
// files; another user's writable file keeps its owner by being written in place; a folder that
// takes no new file gets the file written in place; the user's own file in a group the user is
// not in is still replaced whole.
TEST(WriteFileSafely, AsAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
    struct Case {
        const char* what;
        uid_t owner;
        gid_t group;
        mode_t mode, folderMode;
        int error;
        bool inPlace;
        gid_t groupAfter;
        mode_t modeAfter;
    };
    // nobody's own group is 65534; it is in no other.
    const Case cases[] = {
        {"own file", 65534, 65534, 0644, 0777, 0, false, 65534, 0644},
        {"own read-only file", 65534, 65534, 0444, 0777, EACCES, false, 65534, 0444},
        {"root's read-only file", 0, 0, 0444, 0777, EACCES, false, 0, 0444},
        {"root's writable file", 0, 0, 0666, 0777, 0, true, 0, 0666},
        {"own file in a closed folder", 65534, 65534, 0644, 0555, 0, true, 65534, 0644},
        {"own read-only file in a closed folder", 65534, 65534, 0444, 0555, EACCES, false, 65534,
         0444},
        // Replaced, not written in place: the group follows the folder with others' rights.
        {"own file in a group not one's own", 65534, 0, 0664, 0777, 0, false, 65534, 0644},
        {"the same, set-group-id", 65534, 0, 02660, 0777, 0, false, 65534, 0600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Folder folder;
        const std::string path = folder / "preset.dat";
        WriteAll(path, {1, 2, 3});
        ASSERT_EQ(::chown(path.c_str(), c.owner, c.group), 0);
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        ASSERT_EQ(::chmod(folder.Path().c_str(), c.folderMode), 0);
        const ino_t inode = StatOf(path).st_ino;
        const int status = AsNobody([&] {
            const WriteResult r = WriteFileSafely(path, {9});
            if (r.error != c.error) return 1;
            if (r.Ok() && r.inPlace != c.inPlace) return 2;
            return 0;
        });
        EXPECT_EQ(status, 0);
        const struct stat st = StatOf(path);
        EXPECT_EQ(st.st_uid, c.owner);
        EXPECT_EQ(st.st_gid, c.groupAfter);
        EXPECT_EQ(st.st_mode & 07777, c.modeAfter);
        EXPECT_EQ(ReadAll(path), (c.error == 0 ? Bytes{9} : Bytes{1, 2, 3}));
        EXPECT_EQ(st.st_ino == inode, c.inPlace || c.error != 0);
        EXPECT_EQ(folder.Names(), std::vector<std::string>{"preset.dat"});
    }
}

TEST(WriteFileSafely, RefusesWhatIsNoFile) {
    Folder folder;
    fs::create_directory(folder.Path() / "preset.dat");
    EXPECT_EQ(WriteFileSafely(folder / "preset.dat", {1}).error, EINVAL);
    EXPECT_EQ(WriteFileSafely(folder / "none/preset.dat", {1}).error, ENOENT);
}

// Every reader case ends at once with its own result: nothing blocks on a FIFO or reads a device.
TEST(ReadFileGuarded, RefusesWhatIsNotABankSizedFile) {
    Folder folder;
    fs::create_directory(folder.Path() / "folder");
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0644), 0);
    { std::ofstream sparse(folder / "huge"); }
    ASSERT_EQ(::truncate((folder / "huge").c_str(), 1ll << 32), 0);  // 4 GiB, no blocks
    WriteAll(folder / "exact", Bytes(100, 7));
    WriteAll(folder / "over", Bytes(101, 7));
    fs::create_symlink("exact", folder.Path() / "link");
    struct Case {
        std::string path;
        int error;
        std::string reason;
        size_t size;
    };
    const Case cases[] = {
        {folder / "folder", EISDIR, "is a folder", 0},
        {folder / "fifo", EINVAL, "is a FIFO, not a file", 0},
        {"/dev/zero", EINVAL, "is a device, not a file", 0},
        {folder / "huge", EFBIG, "is too large (4294967296 bytes, at most 100)", 0},
        {folder / "over", EFBIG, "is too large (101 bytes, at most 100)", 0},
        {folder / "missing", ENOENT, "No such file or directory", 0},
        {folder / "exact", 0, "", 100},
        {folder / "link", 0, "", 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const ReadResult r = ReadFileGuarded(c.path, 100);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.reason, c.reason);
        EXPECT_EQ(r.bytes.size(), c.size);
    }
}

// The bank and names readers on the same kinds of path: the result the panel already has for a
// file it cannot use, and the names and records left as they were.
TEST(ReadFileGuarded, BankAndNamesReadersGiveTheirResults) {
    Folder folder;
    fs::create_directory(folder.Path() / "folder");
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0644), 0);
    { std::ofstream sparse(folder / "huge"); }
    ASSERT_EQ(::truncate((folder / "huge").c_str(), 1ll << 32), 0);
    const std::pair<std::string, int> cases[] = {
        {folder / "folder", kLoadUnreadable}, {folder / "fifo", kLoadUnreadable},
        {"/dev/zero", kLoadUnreadable},       {folder / "huge", kLoadUnreadable},
        {folder / "missing", kLoadNoFile},
    };
    for (const auto& [path, result] : cases) {
        SCOPED_TRACE(path);
        PresetBank bank;
        bank.records.fill(0x5a);
        bank.names.fill("Keep");
        FileSeen seen;
        EXPECT_EQ(LoadPresetFile(path, bank, &seen), result);
        EXPECT_EQ(seen.exists, result != kLoadNoFile);
        EXPECT_EQ(LoadPresetNames(path, bank), -1);
        EXPECT_EQ(bank.records[100], 0x5a);
        EXPECT_EQ(bank.names[99], "Keep");
    }
}

TEST(FileLock, OneHolderAcrossTheWritersRename) {
    Folder folder;
    const std::string path = folder / "preset.dat";  // not there yet
    FileLock first = LockFile(path);
    ASSERT_TRUE(first.Held()) << first.Message();
    EXPECT_EQ(first.LockPath(), folder.Path().string());
    EXPECT_FALSE(fs::exists(path));
    ASSERT_TRUE(WriteFileSafely(path, {1}).Ok());

    const FileLock second = LockFile(path, 30);
    EXPECT_FALSE(second.Held());
    EXPECT_EQ(second.Error(), EWOULDBLOCK);
    EXPECT_NE(second.Message().find("locked by another program"), std::string::npos);
    // The other file of the folder shares the lock.
    EXPECT_FALSE(LockFile(folder / "presetname.txt", 0).Held());

    FileLock moved = std::move(first);
    EXPECT_FALSE(first.Held());
    EXPECT_FALSE(LockFile(path, 0).Held());
    moved.Release();
    EXPECT_TRUE(LockFile(path, 0).Held());
    // Through a link the lock is the target's folder.
    Folder elsewhere;
    fs::create_symlink(path, elsewhere / "link.dat");
    const FileLock viaLink = LockFile(elsewhere / "link.dat");
    EXPECT_EQ(viaLink.LockPath(), folder.Path().string());
    EXPECT_FALSE(LockFile(path, 0).Held());
    EXPECT_TRUE(LockFile(elsewhere / "other.dat", 0).Held());
    // Nothing is left behind.
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"preset.dat"});
}

// Files in two folders: both locked, each once, whichever order the paths come in; a path twice
// or two paths into one folder do not wait on themselves.
TEST(FileLock, SeveralFoldersAtOnce) {
    Folder a, b;
    FileLock both = LockFiles({a / "preset.dat", b / "presetname.txt", a / "presetname.txt"}, 0);
    ASSERT_TRUE(both.Held()) << both.Message();
    EXPECT_FALSE(LockFiles({b / "x"}, 0).Held());
    EXPECT_FALSE(LockFiles({a / "x"}, 0).Held());
    both.Release();
    EXPECT_TRUE(LockFiles({b / "x", a / "y"}, 0).Held());
    // A lock that cannot be had releases what it took.
    const FileLock onB = LockFile(b / "x");
    EXPECT_FALSE(LockFiles({a / "x", b / "x"}, 0).Held());
    EXPECT_TRUE(LockFile(a / "x", 0).Held());
    EXPECT_FALSE(LockFiles({a / "none/x"}, 0).Held());
}

// Where the user may not create files the folder still locks; where it cannot even be read, the
// file itself does, and a rename over it by the writer hands the lock on to the new file.
TEST(FileLock, FoldersThatTakeNoNewFileOrCannotBeRead) {
    Folder folder;
    const std::string path = folder / "preset.dat";
    WriteAll(path, {1});
    ::chmod(path.c_str(), 0666);
    ::chmod(folder.Path().c_str(), 0555);
    EXPECT_EQ(AsNobody([&] {
                  const FileLock lock = LockFile(path);
                  if (!lock.Held()) return 1;
                  return LockFile(path, 0).Held() ? 2 : 0;
              }),
              0);
    ::chmod(folder.Path().c_str(), 0733);
    EXPECT_EQ(AsNobody([&] {
                  FileLock lock = LockFile(path);
                  if (!lock.Held() || lock.LockPath() != path) return 1;
                  if (LockFile(path, 0).Held()) return 2;
                  // Another writer's rename: the old inode's lock is no lock of the new file.
                  if (!WriteFileSafely(path, {2}).Ok()) return 3;
                  lock.Release();
                  return LockFile(path, 0).Held() ? 0 : 4;
              }),
              0);
    EXPECT_EQ(AsNobody([&] {
                  const FileLock lock = LockFile(folder / "missing");
                  return !lock.Held() && lock.Error() == EACCES ? 0 : 1;
              }),
              0);
    // A missing file beside one that is there: the one there locks the folder's files.
    EXPECT_EQ(AsNobody([&] {
                  const FileLock lock = LockFiles({folder / "missing", path});
                  if (!lock.Held() || lock.LockPath() != path) return 1;
                  return LockFile(path, 0).Held() ? 2 : 0;
              }),
              0);
    ::chmod(folder.Path().c_str(), 0755);
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"preset.dat"});
}

// Twenty writers, each with its own descriptor, each adding one to a counter file under the lock:
// none undoes another.
TEST(FileLock, ReadModifyWritesDoNotUndoEachOther) {
    Folder folder;
    const std::string path = folder / "count";
    WriteAll(path, {0});
    std::vector<std::thread> writers;
    for (int i = 0; i < 20; ++i) {
        writers.emplace_back([&path] {
            const FileLock lock = LockFile(path);
            if (!lock.Held()) return;
            ReadResult read = ReadFileGuarded(path, 16);
            if (!read.Ok() || read.bytes.size() != 1) return;
            ++read.bytes[0];
            WriteFileSafely(path, read.bytes);
        });
    }
    for (std::thread& t : writers) t.join();
    EXPECT_EQ(ReadAll(path), Bytes{20});
}

// The ways a file system refuses the folder's flock, and one with no flock at all, where the lock
// file is then held with a byte-range lock.
struct Refusal {
    const char* what;
    detail::FlockCall call;
};
const Refusal kAsNfs = {"EBADF for a read-only descriptor", RefusedUnlessWritable<EBADF>};
const Refusal kNoFlockAtAll = {"no flock: ENOLCK", NoFlock<ENOLCK>};
const Refusal kRefusals[] = {
    kAsNfs,
    {"ENOLCK for a read-only descriptor", RefusedUnlessWritable<ENOLCK>},
    {"EOPNOTSUPP for a read-only descriptor", RefusedUnlessWritable<EOPNOTSUPP>},
    {"EINVAL for a read-only descriptor", RefusedUnlessWritable<EINVAL>},
    kNoFlockAtAll,
    {"no flock: EBADF", NoFlock<EBADF>},
};

// Where the folder cannot be locked its lock file is: it keeps a second writer out of every file
// of the folder while held, a writer that gave up waiting leaves it be, and it is gone once
// released.
TEST(FileLockWithoutFolderLock, TheLockFileStandsInForTheFolder) {
    for (const Refusal& refusal : kRefusals) {
        SCOPED_TRACE(refusal.what);
        const ForcedFlock forced(refusal.call);
        Folder folder;
        const std::string path = folder / "preset.dat";
        const std::string lockFile = folder / kFolderLockName;
        WriteAll(path, {1});
        FileLock first = LockFile(path);
        ASSERT_TRUE(first.Held()) << first.Message();
        EXPECT_EQ(first.LockPath(), lockFile);
        const ino_t inode = StatOf(lockFile).st_ino;
        ASSERT_TRUE(WriteFileSafely(path, {2}).Ok());

        const FileLock second = LockFile(path, 30);
        EXPECT_FALSE(second.Held());
        EXPECT_EQ(second.Error(), EWOULDBLOCK);
        EXPECT_EQ(second.Message(), lockFile + " is locked by another program");
        EXPECT_FALSE(LockFile(folder / "presetname.txt", 0).Held());
        EXPECT_EQ(StatOf(lockFile).st_ino, inode);

        FileLock moved = std::move(first);
        EXPECT_FALSE(LockFile(path, 0).Held());
        moved.Release();
        EXPECT_EQ(folder.Names(), std::vector<std::string>{"preset.dat"});
        {
            const FileLock again = LockFile(path, 0);
            EXPECT_TRUE(again.Held()) << again.Message();
        }
        EXPECT_EQ(ReadAll(path), Bytes{2});
        EXPECT_EQ(folder.Names(), std::vector<std::string>{"preset.dat"});
    }
}

// A writer waits for the lock file's holder as for the folder's: refused at its deadline, and
// handed the lock when the holder lets go in time. The holder removes its file on release, so
// the waiter has locked a file that no longer has the name; it must hold the one that has.
TEST(FileLockWithoutFolderLock, WaitsForTheHolderUntilTheDeadline) {
    for (const Refusal& refusal : {kAsNfs, kNoFlockAtAll}) {
        SCOPED_TRACE(refusal.what);
        const ForcedFlock forced(refusal.call);
        Folder folder;
        const std::string path = folder / "preset.dat";
        FileLock holder = LockFile(path);
        ASSERT_TRUE(holder.Held()) << holder.Message();

        auto start = Clock::now();
        const FileLock late = LockFile(path, 150);
        EXPECT_FALSE(late.Held());
        EXPECT_EQ(late.Error(), EWOULDBLOCK);
        EXPECT_GE(Clock::now() - start, milliseconds(150));

        start = Clock::now();
        std::thread releaser([&holder] {
            std::this_thread::sleep_for(milliseconds(100));
            holder.Release();
        });
        const FileLock waiter = LockFile(path, 5000);
        releaser.join();
        ASSERT_TRUE(waiter.Held()) << waiter.Message();
        EXPECT_GE(Clock::now() - start, milliseconds(100));
        EXPECT_FALSE(LockFile(path, 0).Held());
        EXPECT_EQ(folder.Names(), std::vector<std::string>{kFolderLockName});
    }
}

// Many writers, each adding one to a counter file under the lock file, as the lock's own test
// does under the folder's: with the holder removing the file at each release, none undoes another.
TEST(FileLockWithoutFolderLock, ReadModifyWritesDoNotUndoEachOther) {
    for (const Refusal& refusal : {kAsNfs, kNoFlockAtAll}) {
        SCOPED_TRACE(refusal.what);
        const ForcedFlock forced(refusal.call);
        Folder folder;
        const std::string path = folder / "count";
        WriteAll(path, {0});
        constexpr int kWriters = 8, kRounds = 20;
        std::atomic<int> refused{0};
        std::vector<std::thread> writers;
        for (int i = 0; i < kWriters; ++i) {
            writers.emplace_back([&] {
                for (int round = 0; round < kRounds; ++round) {
                    const FileLock lock = LockFile(path);
                    ReadResult read = ReadFileGuarded(path, 16);
                    if (!lock.Held() || !read.Ok() || read.bytes.size() != 1) {
                        ++refused;
                        continue;
                    }
                    ++read.bytes[0];
                    if (!WriteFileSafely(path, read.bytes).Ok()) ++refused;
                }
            });
        }
        for (std::thread& t : writers) t.join();
        EXPECT_EQ(refused, 0);
        EXPECT_EQ(ReadAll(path), Bytes{static_cast<uint8_t>(kWriters * kRounds)});
        EXPECT_EQ(folder.Names(), std::vector<std::string>{"count"});
    }
}

// Whatever else has the lock file's name is not the lock's: a link is never followed, a folder or
// FIFO never opened, and nothing is removed or made; the lock is refused, saying what is there.
TEST(FileLockWithoutFolderLock, WhatElseHasTheNameIsLeftAlone) {
    const ForcedFlock forced(RefusedUnlessWritable<EBADF>);
    struct Case {
        const char* what;
        std::function<void(const std::string& lockFile)> put;
        int error;
        const char* said;
    };
    const Case cases[] = {
        {"a link to a file of the user's",
         [](const std::string& lockFile) { fs::create_symlink("mine", lockFile); }, ELOOP,
         "is a symbolic link"},
        {"a link to nothing yet",
         [](const std::string& lockFile) { fs::create_symlink("made-by-the-lock", lockFile); },
         ELOOP, "is a symbolic link"},
        {"a folder", [](const std::string& lockFile) { fs::create_directory(lockFile); }, EISDIR,
         "is a folder"},
        {"a FIFO", [](const std::string& lockFile) { ::mkfifo(lockFile.c_str(), 0644); }, EINVAL,
         "is not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Folder folder;
        const std::string path = folder / "preset.dat";
        const std::string lockFile = folder / kFolderLockName;
        WriteAll(path, {1});
        WriteAll(folder / "mine", {7, 7});
        c.put(lockFile);
        const std::vector<std::string> before = folder.Names();
        const mode_t kind = StatOf(lockFile).st_mode & S_IFMT;

        const FileLock lock = LockFile(path, 0);
        EXPECT_FALSE(lock.Held());
        EXPECT_EQ(lock.Error(), c.error);
        EXPECT_NE(lock.Message().find(lockFile + " " + c.said), std::string::npos)
            << lock.Message();
        EXPECT_EQ(folder.Names(), before);
        EXPECT_EQ(StatOf(lockFile).st_mode & S_IFMT, kind);
        EXPECT_EQ(ReadAll(folder / "mine"), (Bytes{7, 7}));
    }
}

// Release removes the lock file only while its name still leads to the file that was locked;
// whatever took the name in between stays. One a killed writer left is simply taken, and goes.
TEST(FileLockWithoutFolderLock, ReleaseRemovesOnlyTheFileItLocked) {
    const ForcedFlock forced(RefusedUnlessWritable<EBADF>);
    struct Case {
        const char* what;
        std::function<void(const Folder& folder, const std::string& lockFile)> meanwhile;
        std::vector<std::string> after;
    };
    const Case cases[] = {
        {"nothing happened", [](const Folder&, const std::string&) {}, {"preset.dat"}},
        {"another file renamed over it",
         [](const Folder& folder, const std::string& lockFile) {
             WriteAll(folder / "theirs", {9});
             fs::rename(folder / "theirs", lockFile);
         },
         {kFolderLockName, "preset.dat"}},
        {"a link put in its place",
         [](const Folder&, const std::string& lockFile) {
             fs::remove(lockFile);
             fs::create_symlink("preset.dat", lockFile);
         },
         {kFolderLockName, "preset.dat"}},
        {"removed by someone",
         [](const Folder&, const std::string& lockFile) { fs::remove(lockFile); },
         {"preset.dat"}},
    };
    for (const bool leftOver : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (leftOver ? ", over a killed writer's" : ""));
            Folder folder;
            const std::string path = folder / "preset.dat";
            const std::string lockFile = folder / kFolderLockName;
            WriteAll(path, {1, 2});
            if (leftOver) WriteAll(lockFile, {});
            FileLock lock = LockFile(path, 0);
            ASSERT_TRUE(lock.Held()) << lock.Message();
            const ino_t locked = StatOf(lockFile).st_ino;
            c.meanwhile(folder, lockFile);
            struct stat theirs {};
            const bool replaced =
                ::lstat(lockFile.c_str(), &theirs) == 0 && theirs.st_ino != locked;
            lock.Release();
            EXPECT_EQ(folder.Names(), c.after);
            if (replaced) {
                EXPECT_EQ(StatOf(lockFile).st_ino, theirs.st_ino);
                EXPECT_EQ(StatOf(lockFile).st_mode, theirs.st_mode);
                if (S_ISREG(theirs.st_mode)) {
                    EXPECT_EQ(ReadAll(lockFile), Bytes{9});
                }
            }
            EXPECT_EQ(ReadAll(path), (Bytes{1, 2}));
        }
    }
}

// A folder another program holds is waited for until the deadline, never worked around through
// a lock file: neither with a real holder nor with a flock that answers "busy" every time.
TEST(FileLockWithoutFolderLock, ABusyFolderIsWaitedForNotWorkedAround) {
    static std::atomic<int> asked{0};
    const auto busyFolder = [](int fd, int operation) {
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
            ++asked;
            errno = EWOULDBLOCK;
            return -1;
        }
        return ::flock(fd, operation);
    };
    Folder folder;
    const std::string path = folder / "preset.dat";
    WriteAll(path, {1});
    for (const bool forced : {false, true}) {
        SCOPED_TRACE(forced ? "busy answered" : "held by another lock");
        asked = 0;
        std::optional<ForcedFlock> busy;
        FileLock holder;
        if (forced) {
            busy.emplace(+busyFolder);
        } else {
            holder = LockFile(path);
            ASSERT_TRUE(holder.Held());
        }
        const auto start = Clock::now();
        const FileLock late = LockFile(path, 100);
        EXPECT_FALSE(late.Held());
        EXPECT_EQ(late.Error(), EWOULDBLOCK);
        EXPECT_EQ(late.LockPath(), folder.Path().string());
        EXPECT_GE(Clock::now() - start, milliseconds(100));
        if (forced) {
            EXPECT_GT(asked, 1);
        }
        EXPECT_EQ(folder.Names(), std::vector<std::string>{"preset.dat"});
    }
}

// Files in two folders, each with its lock file; a lock that cannot be had in the second folder
// lets go of the first and removes its lock file.
TEST(FileLockWithoutFolderLock, SeveralFoldersEachWithItsLockFile) {
    const ForcedFlock forced(RefusedUnlessWritable<EBADF>);
    Folder a, b;
    {
        const FileLock both =
            LockFiles({a / "preset.dat", b / "presetname.txt", a / "presetname.txt"}, 0);
        ASSERT_TRUE(both.Held()) << both.Message();
        EXPECT_EQ(a.Names(), std::vector<std::string>{kFolderLockName});
        EXPECT_EQ(b.Names(), std::vector<std::string>{kFolderLockName});
        EXPECT_FALSE(LockFile(b / "x", 0).Held());
    }
    EXPECT_TRUE(a.Names().empty());
    EXPECT_TRUE(b.Names().empty());
    // The folders are locked in the order of their inodes: the later one is held elsewhere.
    const bool aFirst = StatOf(a.Path()).st_ino < StatOf(b.Path()).st_ino;
    const Folder& first = aFirst ? a : b;
    const Folder& second = aFirst ? b : a;
    const FileLock other = LockFile(second / "x");
    ASSERT_TRUE(other.Held());
    const FileLock refused = LockFiles({first / "x", second / "x"}, 20);
    EXPECT_FALSE(refused.Held());
    EXPECT_EQ(refused.Error(), EWOULDBLOCK);
    EXPECT_TRUE(first.Names().empty());
    EXPECT_TRUE(LockFile(first / "x", 0).Held());
}

// A folder that takes no new file has no lock file to be had: refused, saying why, with nothing
// made. One the user may not read but may write locks through its lock file like any other.
TEST(FileLockWithoutFolderLock, FoldersThatTakeNoNewFileOrCannotBeRead) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
    const ForcedFlock forced(RefusedUnlessWritable<EBADF>);
    Folder folder;
    const std::string path = folder / "preset.dat";
    const std::string lockFile = folder / kFolderLockName;
    WriteAll(path, {1});
    ::chmod(path.c_str(), 0666);
    ::chmod(folder.Path().c_str(), 0555);
    EXPECT_EQ(
        AsNobody([&] {
            const FileLock lock = LockFile(path, 0);
            if (lock.Held() || lock.Error() != EACCES) return 1;
            return lock.Message().find(lockFile + " cannot be opened") == std::string::npos ? 2 : 0;
        }),
        0);
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"preset.dat"});
    ::chmod(folder.Path().c_str(), 0733);
    EXPECT_EQ(AsNobody([&] {
                  FileLock lock = LockFile(path);
                  if (!lock.Held() || lock.LockPath() != lockFile) return 1;
                  if (LockFile(path, 0).Held()) return 2;
                  if (!WriteFileSafely(path, {2}).Ok()) return 3;
                  return 0;
              }),
              0);
    ::chmod(folder.Path().c_str(), 0755);
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"preset.dat"});
    EXPECT_EQ(ReadAll(path), Bytes{2});
}

TEST(MoveAside, NeverReplacesAnEarlierOne) {
    Folder folder;
    const std::string path = folder / "preset.dat";
    for (uint8_t i = 1; i <= 3; ++i) {
        WriteAll(path, {i});
        const std::string moved = MoveAside(path);
        EXPECT_EQ(moved, path + (i == 1 ? ".damaged" : ".damaged-" + std::to_string(i)));
        EXPECT_FALSE(fs::exists(path));
    }
    EXPECT_EQ(ReadAll(path + ".damaged"), Bytes{1});
    EXPECT_EQ(ReadAll(path + ".damaged-2"), Bytes{2});
    EXPECT_EQ(ReadAll(path + ".damaged-3"), Bytes{3});
    EXPECT_EQ(MoveAside(folder / "missing"), "");
    EXPECT_EQ(errno, ENOENT);
}

}  // namespace
}  // namespace velmora
