// Manual-reset event: stays signalled until reset, so a Set() that comes before the Wait() is not
// lost. Stop() wakes every waiter for good, which is how the worker threads are told to end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace usb {

class ManualResetEvent {
  public:
    void Set();
    void Reset();
    // Returns once the event is signalled or stopped.
    void Wait();
    // Returns true when signalled or stopped before `timeout` ran out.
    bool WaitFor(std::chrono::nanoseconds timeout);
    void Stop();
    bool IsSet() const;

  private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool set_ = false;
    bool stopped_ = false;
};

}  // namespace usb
