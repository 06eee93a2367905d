/*
 * Keeps two flags under a mutex; Set() and Stop() each raise one and wake all waiters, which check
 * both again before they return.
 */
#include "usb/event.h"

namespace usb {

void ManualResetEvent::Set() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        set_ = true;
    }
    cv_.notify_all();
}

void ManualResetEvent::Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    set_ = false;
}

void ManualResetEvent::Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Nothing clears stopped_, so after Stop() a wait returns at once even when Reset() follows.
    cv_.wait(lock, [this] { return set_ || stopped_; });
}

bool ManualResetEvent::WaitFor(std::chrono::nanoseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, [this] { return set_ || stopped_; });
}

void ManualResetEvent::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
    }
    cv_.notify_all();
}

bool ManualResetEvent::IsSet() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return set_;
}

}  // namespace usb
