// A descriptor that polls readable from a Signal until the next Drain: how the link's threads wake
// a user-interface thread that waits in its own event loop instead of in the link. An eventfd.
#pragma once

#include <atomic>

namespace usb {

class WakeFd {
  public:
    WakeFd();
    ~WakeFd();
    WakeFd(const WakeFd&) = delete;
    WakeFd& operator=(const WakeFd&) = delete;

    // -1 when the descriptor could not be made; the waiter then only looks each wait slice.
    int Fd() const { return fd_; }
    // Any thread; never blocks.
    void Signal();
    // Makes the descriptor quiet until the next Signal; never blocks.
    void Drain();
    // While off, Signal does nothing, so a waiter sees the answers only when it looks.
    void SetEnabled(bool on) { enabled_.store(on, std::memory_order_release); }

  private:
    int fd_ = -1;
    std::atomic<bool> enabled_{true};
};

}  // namespace usb
