/*
 * Ties an flock() on a device node to the life of a movable object. Acquire() keeps the descriptor
 * open only when it got the lock; on every other outcome the object returned holds none.
 */
#include "usb/devicelock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace usb {

DeviceLock::~DeviceLock() {
    Release();
}

DeviceLock::DeviceLock(DeviceLock&& other) noexcept
    : fd_(other.fd_), status_(other.status_), error_(other.error_) {
    // Otherwise the source's destructor would close the descriptor and drop the lock just handed
    // over.
    other.fd_ = -1;
    other.status_ = LockStatus::None;
}

DeviceLock& DeviceLock::operator=(DeviceLock&& other) noexcept {
    if (this != &other) {
        Release();
        fd_ = other.fd_;
        status_ = other.status_;
        error_ = other.error_;
        other.fd_ = -1;
        other.status_ = LockStatus::None;
    }
    return *this;
}

DeviceLock DeviceLock::Acquire(const std::string& node, std::chrono::milliseconds patience) {
    DeviceLock lock;
    lock.status_ = LockStatus::Failed;
    // O_NONBLOCK only so that open() cannot hang on something that is not a device node; flock
    // does not look at it.
    lock.fd_ = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (lock.fd_ < 0) {
        lock.error_ = errno;
        return lock;
    }
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        if (::flock(lock.fd_, LOCK_EX | LOCK_NB) == 0) {
            lock.status_ = LockStatus::Held;
            return lock;
        }
        const int err = errno;
        if (err == EINTR) continue;
        if (err != EWOULDBLOCK) {
            lock.error_ = err;
            break;
        }
        // Looked at only after a failed try, so zero patience still gets one. With 25 ms the tries
        // come at about 0, 10, 20 and 30 ms.
        if (std::chrono::steady_clock::now() >= deadline) {
            lock.status_ = LockStatus::Busy;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::close(lock.fd_);
    lock.fd_ = -1;
    return lock;
}

void DeviceLock::Release() {
    if (fd_ >= 0) {
        // Closing the last descriptor of the open file drops the lock.
        ::close(fd_);
        fd_ = -1;
    }
    // Busy and Failed stay readable after a release, as does error_.
    if (status_ == LockStatus::Held) status_ = LockStatus::None;
}

}  // namespace usb
