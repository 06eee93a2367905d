#include "usb/wakefd.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace usb {

WakeFd::WakeFd() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

WakeFd::~WakeFd() {
    if (fd_ >= 0) close(fd_);
}

void WakeFd::Signal() {
    if (fd_ < 0 || !enabled_.load(std::memory_order_acquire)) return;
    const uint64_t one = 1;
    // Fails only when the counter is about to overflow, and then the descriptor is readable.
    [[maybe_unused]] const ssize_t n = write(fd_, &one, sizeof one);
}

void WakeFd::Drain() {
    if (fd_ < 0) return;
    uint64_t count = 0;
    // EAGAIN when nothing was signalled; one read empties the counter.
    [[maybe_unused]] const ssize_t n = read(fd_, &count, sizeof count);
}

}  // namespace usb
