// The lock's flock answering as other file systems do, on whatever disk the tests run: NFS locks
// only files open for writing, some file systems have no flock at all.
#pragma once

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "core/lockcall.h"

namespace velmora_test {

// Refused with `Error` on a descriptor open only for reading, as NFS refuses it; else the flock.
template <int Error>
int RefusedUnlessWritable(int fd, int operation) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_ACCMODE) == O_RDONLY) {
        errno = Error;
        return -1;
    }
    return ::flock(fd, operation);
}

// Refused with `Error` whatever the descriptor: only a byte-range lock can be had.
template <int Error>
int NoFlock(int, int) {
    errno = Error;
    return -1;
}

// `call` stands in for the flock while the object lives.
class ForcedFlock {
  public:
    explicit ForcedFlock(velmora::detail::FlockCall call)
        : previous_(velmora::detail::SetFlockCall(call)) {}
    ~ForcedFlock() { velmora::detail::SetFlockCall(previous_); }
    ForcedFlock(const ForcedFlock&) = delete;
    ForcedFlock& operator=(const ForcedFlock&) = delete;

  private:
    velmora::detail::FlockCall previous_;
};

}  // namespace velmora_test
