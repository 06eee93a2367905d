/*
 * Turns the text, bytes, poll results and errno values that the hidraw backend gets from udev and
 * the kernel into ids, steps and events, with no system calls and no state kept between calls.
 * During I/O, AfterPoll and AfterTransfer reduce a result to a Step; the handle's loops act on
 * Retry themselves and pass the final step through ToIoStatus. The identity parsers answer nullopt
 * for text they can't read, which lets the bus fall back to the ioctl. PhysicalPath builds the
 * names that the bus later tells from node paths by their prefix.
 */
#include "hid/hidrawparse.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <tuple>

namespace hid::hidraw {
namespace {

std::string_view Trim(std::string_view text) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

// Whole field as hex digits, no sign or "0x", fitting 32 bits.
std::optional<uint32_t> ParseHex(std::string_view field) {
    if (field.empty()) return std::nullopt;
    uint32_t value = 0;
    const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value, 16);
    // from_chars stops quietly at the first non-digit, so "12G4" is caught only by the end check;
    // "100000000" needs 33 bits and is caught by ec.
    if (ec != std::errc() || end != field.data() + field.size()) return std::nullopt;
    return value;
}

}  // namespace

// "0003:00001234:0000ABCD" gives bus 3, vendor 0x1234, product 0xABCD. The fields may be wider
// than 16 bits; only the low 16 are kept, so a vendor of 00011234 also reads as 0x1234.
std::optional<HidId> ParseHidId(std::string_view text) {
    text = Trim(text);
    const size_t first = text.find(':');
    if (first == std::string_view::npos) return std::nullopt;
    const size_t second = text.find(':', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    const auto bus = ParseHex(text.substr(0, first));
    const auto vendor = ParseHex(text.substr(first + 1, second - first - 1));
    const auto product = ParseHex(text.substr(second + 1));  // a third ':' makes this fail
    if (!bus || !vendor || !product) return std::nullopt;
    return HidId{static_cast<uint16_t>(*bus & 0xFFFF), static_cast<uint16_t>(*vendor & 0xFFFF),
                 static_cast<uint16_t>(*product & 0xFFFF)};
}

// The digits are read as hex, which keeps the BCD packed: "0100" gives 0x0100. Unlike the ids
// above, a value over 16 bits is refused, not cut.
std::optional<uint16_t> ParseBcdDevice(std::string_view text) {
    const auto value = ParseHex(Trim(text));
    if (!value || *value > 0xFFFF) return std::nullopt;
    return static_cast<uint16_t>(*value);
}

// Without a usable hidId there are no attributes at all, while a missing or malformed bcdDevice
// only leaves the version unset or 0.
std::optional<Attributes> AttributesFromUdev(const char* hidId, const char* bcdDevice) {
    if (hidId == nullptr) return std::nullopt;
    const auto id = ParseHidId(hidId);
    if (!id) return std::nullopt;
    Attributes attributes;
    attributes.vendorId = id->vendor;
    attributes.productId = id->product;
    if (bcdDevice != nullptr) attributes.versionNumber = ParseBcdDevice(bcdDevice).value_or(0);
    return attributes;
}

// The ioctl's ids are signed: 0x8123 arrives as -32477, and the cast restores the same 16 bits.
Attributes AttributesFromRawInfo(int16_t vendor, int16_t product, uint16_t version) {
    Attributes attributes;
    attributes.vendorId = static_cast<uint16_t>(vendor);
    attributes.productId = static_cast<uint16_t>(product);
    attributes.versionNumber = version;
    return attributes;
}

// Walks the descriptor item by item, since a data byte may look like a prefix. In 05 0C 85 01 the
// first item takes two bytes, then 85 masks to 0x84 with one data byte, 1, so the answer is true.
// A truncated item ends the walk with false.
bool HasReportIds(const uint8_t* descriptor, size_t length) {
    constexpr uint8_t kLongItem = 0xFE;
    constexpr uint8_t kReportIdTagType = 0x84;  // global item, tag 8, size bits masked off
    size_t at = 0;
    while (at < length) {
        const uint8_t prefix = descriptor[at];
        if (prefix == kLongItem) {
            if (length - at < 3) return false;
            // Prefix, size byte and tag, then the data; a size running past the end just ends the
            // loop.
            at += 3 + size_t{descriptor[at + 1]};
            continue;
        }
        // Size code 3 stands for four data bytes, the others for themselves.
        const size_t size = (prefix & 3) == 3 ? 4 : (prefix & 3);
        // Subtracting cannot wrap here, as the loop guarantees at < length.
        if (length - at - 1 < size) return false;
        if ((prefix & 0xFC) == kReportIdTagType) {
            uint32_t id = 0;
            for (size_t i = 0; i < size; ++i) id |= uint32_t{descriptor[at + 1 + i]} << (8 * i);
            if (id != 0) return true;  // report number 0 is reserved for "no numbers"
        }
        at += 1 + size;
    }
    return false;
}

// The first byte is the report number in both cases, and 0 there means the device uses none.
bool IsSendableReport(const uint8_t* report, size_t length, bool numberedReports) {
    if (report == nullptr || length == 0) return false;
    return numberedReports ? report[0] != 0 : report[0] == 0;
}

// The order of the checks is the priority; revents count only once poll() has succeeded.
Step AfterPoll(int result, int err, short deviceRevents, short cancelRevents, short wanted) {
    if (result < 0) return err == EINTR ? Step::Retry : Step::Failed;
    // A cancel wins over a ready device: the handle is being closed.
    if (cancelRevents & POLLIN) return Step::Cancelled;
    if ((deviceRevents | cancelRevents) & POLLNVAL) return Step::Failed;
    // hidraw reports POLLERR|POLLHUP once the device is unplugged, even with reports still queued.
    if (deviceRevents & (POLLERR | POLLHUP)) return Step::Gone;
    if (deviceRevents & wanted) return Step::Proceed;
    // With wanted 0, as Check() passes, a live device always ends here, and Check() reads that as
    // Ok.
    return Step::Retry;
}

// A result of 0 counts as a completed transfer; err is looked at only for a negative result.
Step AfterTransfer(ssize_t result, int err) {
    if (result >= 0) return Step::Proceed;
    // Kept out of the switch because EAGAIN and EWOULDBLOCK are equal on Linux and would be
    // duplicate case labels.
    if (err == EINTR || err == EAGAIN || err == EWOULDBLOCK) return Step::Retry;
    switch (err) {
        case ENODEV:  // node of an unplugged device
        case ENXIO:
        case EIO:        // hidraw's read after a disconnect
        case EPIPE:      // endpoint gone or stalled during a write
        case ESHUTDOWN:  // host controller or port shut down
            return Step::Gone;
        default:
            return Step::Failed;
    }
}

IoStatus ToIoStatus(Step step) {
    switch (step) {
        case Step::Proceed:
            return IoStatus::Ok;
        case Step::Cancelled:
            return IoStatus::Cancelled;
        case Step::Gone:
            return IoStatus::Gone;
        // Callers loop on Retry before converting; one that got here would count as a failure.
        case Step::Retry:
        case Step::Failed:
            break;
    }
    return IoStatus::Failed;
}

// Counts digits back from the end: "/dev/hidraw12" gives 12. No trailing digits, or a number too
// large for unsigned, gives nullopt.
std::optional<unsigned> DeviceNumber(std::string_view path) {
    size_t digits = 0;
    while (digits < path.size() && path[path.size() - 1 - digits] >= '0' &&
           path[path.size() - 1 - digits] <= '9') {
        ++digits;
    }
    if (digits == 0) return std::nullopt;
    const char* begin = path.data() + path.size() - digits;
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(begin, path.data() + path.size(), value);
    if (ec != std::errc()) return std::nullopt;
    return value;
}

void SortByDeviceNumber(std::vector<std::string>& paths) {
    const auto key = [](const std::string& path) {
        const auto number = DeviceNumber(path);
        // false sorts before true, so numbered paths come first, hidraw2 before hidraw10; the text
        // settles ties.
        return std::make_tuple(!number.has_value(), number.value_or(0), std::string_view(path));
    };
    std::sort(paths.begin(), paths.end(),
              [&](const std::string& a, const std::string& b) { return key(a) < key(b); });
}

std::optional<DeviceEvent> MapUdevEvent(const char* action, const char* path) {
    if (action == nullptr || path == nullptr || *path == '\0') return std::nullopt;
    DeviceEvent event;
    if (std::strcmp(action, "add") == 0) {
        event.type = kDeviceArrival;
    } else if (std::strcmp(action, "remove") == 0) {
        event.type = kDeviceRemoveComplete;
    } else {
        // Other udev actions, such as "change" or "bind", are neither an arrival nor a removal.
        return std::nullopt;
    }
    event.path = path;
    return event;
}

std::string PhysicalPath(std::string_view phys, std::string_view instance, uint16_t vendor,
                         uint16_t product) {
    char ids[16];
    std::snprintf(ids, sizeof ids, ":%04x:%04x", static_cast<unsigned>(vendor),
                  static_cast<unsigned>(product));
    std::string path(kPhysicalPathPrefix);
    // The instance name stands in when the device reports no location.
    path += phys.empty() ? instance : phys;
    path += ids;
    return path;
}

}  // namespace hid::hidraw
