/*
 * Replaces a file's content by way of a temporary file: the bytes are written and synced under a
 * hidden name in the same folder, then renamed over the target, so a reader finds either the old
 * content or the new. If permissions bar a new file in the folder, WriteInPlace writes over the
 * target itself. Both return an empty string on success, else a message with the system's reason.
 */
#include "ctl/savefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ctl {
namespace {

std::string Failure(const char* what, const std::string& path, int err) {
    return std::string(what) + " " + path + ": " + std::strerror(err);
}

// Every byte written, or errno of the first failure.
int WriteAll(int fd, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // write may take fewer bytes than asked, so the next call goes on from done.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += static_cast<size_t>(n);
    }
    return 0;
}

std::string WriteInPlace(const std::string& path, const std::vector<uint8_t>& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return Failure("cannot open", path, errno);
    int err = WriteAll(fd, bytes);
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    // Closed whatever happened before, and the first error is the one kept.
    if (::close(fd) != 0 && err == 0) err = errno;
    return err == 0 ? "" : Failure("cannot write", path, err);
}

}  // namespace

std::string WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    // For a/b.dat this is a/.velmora-XXXXXX; rename needs both names on one file system.
    std::string temporary =
        (slash == std::string::npos ? std::string() : folder) + ".velmora-XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        const int err = errno;
        if (err == EACCES || err == EPERM) return WriteInPlace(path, bytes);
        return Failure("cannot create a file in", folder, err);
    }
    // The new file keeps the old one's mode; mkstemp gives 0600.
    struct stat old {};
    const mode_t mode = ::stat(path.c_str(), &old) == 0 ? old.st_mode & 07777 : 0644;
    int err = ::fchmod(fd, mode) == 0 ? 0 : errno;
    if (err == 0) err = WriteAll(fd, bytes);
    // Synced before the rename, so the final name does not go to data that has yet to reach the
    // disk.
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlink(temporary.c_str());
        return Failure("cannot write", path, err);
    }
    return "";
}

}  // namespace ctl
