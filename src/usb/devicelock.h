// The exclusive advisory lock on a processor's node. Every open file of a node gets every input
// report, so two programs that exchange reports with one processor at the same time take each
// other's answers; each holds this lock for the duration of its exchange. The bus names the file
// to lock (hid::Bus::LockPathFor); UsbLink::LockDevice takes it for the connected processor.
#pragma once

#include <chrono>
#include <string>

namespace usb {

enum class LockStatus {
    None,    // nothing tried yet, or released
    Held,    // this object holds the lock until it is released or destroyed
    Busy,    // another open file of the node holds it
    Failed,  // the node cannot be opened or locked; error() tells why
};

class DeviceLock {
  public:
    DeviceLock() = default;
    ~DeviceLock();
    DeviceLock(DeviceLock&& other) noexcept;
    DeviceLock& operator=(DeviceLock&& other) noexcept;
    DeviceLock(const DeviceLock&) = delete;
    DeviceLock& operator=(const DeviceLock&) = delete;

    // Opens `node` (a /dev/hidrawN node, or any file) read-only without O_NONBLOCK side effects and
    // takes flock(LOCK_EX | LOCK_NB) on it. While another file holds the lock it tries again every
    // 10 ms until `patience` has passed (zero: one try), then gives Busy. Never blocks longer.
    // The lock belongs to this object's own descriptor: another DeviceLock in the same process
    // on the same node is refused as well.
    static DeviceLock Acquire(const std::string& node,
                              std::chrono::milliseconds patience = std::chrono::milliseconds(0));

    LockStatus Status() const { return status_; }
    bool Held() const { return status_ == LockStatus::Held; }
    int Error() const { return error_; }  // errno of the failed open or flock; 0 otherwise
    // Gives the lock up and closes the descriptor; idempotent.
    void Release();

  private:
    int fd_ = -1;
    LockStatus status_ = LockStatus::None;
    int error_ = 0;
};

}  // namespace usb
