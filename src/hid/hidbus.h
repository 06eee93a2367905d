// Our HID layer: what the device link needs of the machine's HID interfaces, with a Linux hidraw
// backend and a simulated bus behind the same interface. Free of Qt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace hid {

// Every transfer through this layer is one whole report: the report number (0 for devices without
// numbered reports) followed by the report's bytes. The processor's reports are 8 bytes, so a
// transfer is 9 bytes.
inline constexpr size_t kMaxTransfer = 64;

struct Attributes {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint16_t versionNumber = 0;
};

enum class Access {
    Attributes,  // only to read the attributes; needs no right to the device node
    Read,
    Write,
};

enum class IoStatus {
    Ok,
    Cancelled,  // Cancel() was called (the handle is being closed or the program stops)
    Gone,       // the device went away (POLLHUP/POLLERR, ENODEV, EIO)
    Failed,     // any other error
};

// One opened interface. Read and Write block; Cancel ends them from another thread. A handle is
// shared between the user-interface thread and a worker thread through std::shared_ptr, so that
// closing it never frees state a blocked call still uses. Every handle of a device holds its
// interface open: on Linux the kernel gives a replugged device its old node only once all are
// gone, so a handle that returned Gone is to be dropped at once.
class Handle {
  public:
    virtual ~Handle() = default;
    virtual bool GetAttributes(Attributes& out) = 0;
    // Waits for one input report and copies at most `capacity` bytes of it into `buffer`.
    virtual IoStatus Read(uint8_t* buffer, size_t capacity, size_t& transferred) = 0;
    // Sends one output report; returns when the device has taken it. Write does not wait for the
    // interface to poll writable (hidraw did not say so before 2020).
    virtual IoStatus Write(const uint8_t* buffer, size_t length, size_t& transferred) = 0;
    // Wakes a blocked Read, which returns Cancelled, and every later call returns Cancelled. A
    // Write already inside the kernel is not woken: it ends by the kernel's own timeout (5 s for a
    // USB transfer), which bounds how long closing a writer can take.
    virtual void Cancel() = 0;
};

// Device-change notification, with the event types of the panel's device-change handler.
inline constexpr uint32_t kDeviceArrival = 0x8000;
inline constexpr uint32_t kDeviceRemoveComplete = 0x8004;

struct DeviceEvent {
    uint32_t type = 0;  // kDeviceArrival or kDeviceRemoveComplete
    std::string path;   // interface path, as Enumerate() lists it
};

// An interface's path names the physical device: where it is plugged and what it is. A device
// plugged into the same port again has the same path; another device never gets it.

class Bus {
  public:
    virtual ~Bus() = default;
    // Paths of the HID interfaces present, in a stable enumeration order.
    virtual std::vector<std::string> Enumerate() = 0;
    // nullptr when the interface cannot be opened with that access.
    virtual std::shared_ptr<Handle> Open(const std::string& path, Access access) = 0;
    // A descriptor that polls readable while notifications wait; -1 when the bus has none.
    // The user-interface thread watches it and then calls TakeEvents().
    virtual int NotificationFd() = 0;
    // Removes and returns the waiting notifications, oldest first. Never blocks.
    virtual std::vector<DeviceEvent> TakeEvents() = 0;
    // The file whose advisory lock keeps two programs' exchanges with the interface at `path`
    // apart (usb::DeviceLock): one file for as long as the device stays plugged in, the same for
    // every program on this machine, and another one once it has been plugged in again. Asked
    // afresh after every device change, since the file may change with it (hidraw: the node,
    // /dev/hidrawN, which a replug may renumber). Empty when the bus finds no such interface.
    virtual std::string LockPathFor(const std::string& path) = 0;
};

}  // namespace hid
