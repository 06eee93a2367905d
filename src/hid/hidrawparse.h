// The pure side of the hidraw backend: what udev's texts, report descriptors and the results of
// poll(), read() and write() mean, and how reports are framed. No system calls, so all of it can be
// tested without a device.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hid/hidbus.h"

namespace hid::hidraw {

struct HidId {
    uint16_t bus = 0;
    uint16_t vendor = 0;
    uint16_t product = 0;
};

// The parent hid device's HID_ID property, "BBBB:VVVVVVVV:PPPPPPPP" in hex. The kernel prints
// 32-bit fields; USB identifiers are 16 bits, so the upper halves are dropped.
std::optional<HidId> ParseHidId(std::string_view text);

// The USB device's bcdDevice attribute, four hex digits as sysfs shows them ("0100\n").
std::optional<uint16_t> ParseBcdDevice(std::string_view text);

// Attributes from udev's texts; either may be null. Without a usable HID_ID there are none; without
// a usable bcdDevice (Bluetooth, I2C, virtual devices) the version is 0.
std::optional<Attributes> AttributesFromUdev(const char* hidId, const char* bcdDevice);

// Attributes from HIDIOCGRAWINFO, whose identifiers are signed 16-bit fields.
Attributes AttributesFromRawInfo(int16_t vendor, int16_t product, uint16_t version);

// True when the report descriptor declares a complete Report ID item, i.e. every report of the
// device starts with its report number. Stops at a truncated item.
bool HasReportIds(const uint8_t* descriptor, size_t length);

// Reads one input report with `readRaw(destination, count)`, which follows read(2), into `buffer`
// so that it starts with its report number: a device without numbered reports delivers the report's
// bytes alone, and gets report number 0 put in front. Returns the length now in `buffer`, or
// readRaw's negative result.
template <typename ReadRaw>
ssize_t ReadFramed(uint8_t* buffer, size_t capacity, bool numberedReports, ReadRaw&& readRaw) {
    if (numberedReports || capacity == 0) return readRaw(buffer, capacity);
    const ssize_t got = readRaw(buffer + 1, capacity - 1);
    if (got < 0) return got;
    buffer[0] = 0;
    return got + 1;
}

// An output report goes to the kernel as given, report number first. A report number that the
// device cannot have would be sent as data or to the wrong report, so it is refused.
bool IsSendableReport(const uint8_t* report, size_t length, bool numberedReports);

// What one step of a blocking transfer came to.
enum class Step {
    Proceed,    // the descriptor is ready / the transfer moved bytes
    Retry,      // interrupted or spurious: wait again
    Cancelled,  // the handle's cancel event fired
    Gone,       // the device was unplugged
    Failed,
};

// poll() on the device descriptor (asked for `wanted`) together with the cancel eventfd. `err` is
// errno after poll, looked at only when `result` is negative.
Step AfterPoll(int result, int err, short deviceRevents, short cancelRevents, short wanted);

// read() or write() on the device descriptor; `err` is looked at only when `result` is negative.
Step AfterTransfer(ssize_t result, int err);

// The caller's result for a step that ends the transfer (Retry never does and maps to Failed).
IoStatus ToIoStatus(Step step);

// Device number of a node path ("/dev/hidraw12" -> 12); nullopt without trailing digits.
std::optional<unsigned> DeviceNumber(std::string_view path);

// Stable enumeration order: by device number, so hidraw2 comes before hidraw10.
void SortByDeviceNumber(std::vector<std::string>& paths);

// A udev monitor event for the device known as `path`; nullopt for actions other than add and
// remove, or without a path.
std::optional<DeviceEvent> MapUdevEvent(const char* action, const char* path);

// The path the bus lists a hidraw device under: where it is plugged and what it is, e.g.
// "hid:usb-0000:00:14.0-2/input0:fff0:0008". `phys` is the HID device's HID_PHYS (bus, port and
// interface), so the path stays the same when the device is unplugged and plugged into the same
// port again, while the node name (/dev/hidrawN) goes to whichever HID device comes next. A device
// without a physical location (empty `phys`) is named by `instance`, the kernel's name of its HID
// device ("0003:FFF0:0008.0001"), which is new at every plug.
std::string PhysicalPath(std::string_view phys, std::string_view instance, uint16_t vendor,
                         uint16_t product);
inline constexpr std::string_view kPhysicalPathPrefix = "hid:";

}  // namespace hid::hidraw
