/*
 * Checks the decisions behind hidraw access on plain values, with no device opened: identifiers
 * from udev and sysfs texts, report numbers in a descriptor, framing of reports, outcomes of
 * poll() and of transfers, node order, hotplug events and physical paths. Most tests walk a table
 * of cases and name the current row with SCOPED_TRACE. The I/O outcomes form a chain: AfterPoll
 * and AfterTransfer reduce a system call's result to a Step, and ToIoStatus turns a Step that ends
 * the transfer into the caller's IoStatus. The tests share no state, so their order does not
 * matter.
 */
#include "hid/hidrawparse.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace hid::hidraw {

// gtest finds PrintTo by argument-dependent lookup, which does not search the unnamed namespace
// below, so it has to stay out here. Without it a failed comparison would not show the step by
// name.
void PrintTo(Step step, std::ostream* out) {
    // Indexed by the enumerator's value: the names must keep the order in which Step declares
    // them, and a new step needs its name here or the lookup runs past the end.
    static const char* const kNames[] = {"Proceed", "Retry", "Cancelled", "Gone", "Failed"};
    *out << kNames[static_cast<int>(step)];
}

namespace {

using Bytes = std::vector<uint8_t>;

// Three hex fields parted by colons, with one newline allowed at the end. Vendor and product keep
// their low 16 bits, so 0001FFF0 gives FFF0, but a field that does not fit 32 bits is refused, not
// cut: 1000000000 is 2^36 and would otherwise pass as vendor 0.
TEST(HidIdTest, ParsesMasksAndRejects) {
    struct Case {
        const char* text;
        std::optional<HidId> expected;
    };
    // The rows with "0x" and "-" are there because strtoul() accepts both forms; the parser must
    // take hex digits alone. Leading zeros are optional, as "3:FFF0:8" shows.
    const Case cases[] = {
        {"0003:0000FFF0:00000008", HidId{0x0003, 0xFFF0, 0x0008}},
        {"0005:0000046d:0000b33e", HidId{0x0005, 0x046D, 0xB33E}},  // lower case, Bluetooth
        {"0003:0000FFF1:00005020\n", HidId{0x0003, 0xFFF1, 0x5020}},
        {"0003:0001FFF0:ABCD0009", HidId{0x0003, 0xFFF0, 0x0009}},  // upper halves dropped
        {"3:FFF0:8", HidId{0x0003, 0xFFF0, 0x0008}},
        {"", std::nullopt},
        {"0003:0000FFF0", std::nullopt},  // short
        {"0003:0000FFF0:", std::nullopt},
        {":0000FFF0:00000008", std::nullopt},
        {"0003::00000008", std::nullopt},
        {"garbage", std::nullopt},
        {"0003:0000FFG0:00000008", std::nullopt},
        {"0003:0x00FFF0:00000008", std::nullopt},
        {"0003:-000FFF0:00000008", std::nullopt},
        {"0003:0000FFF0:00000008:0001", std::nullopt},
        {"0003:0000FFF0:00000008 junk", std::nullopt},
        {"0003:1000000000:00000008", std::nullopt},  // beyond the kernel's 32-bit field
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto id = ParseHidId(c.text);
        // ASSERT leaves the whole test at a mismatch, so past this line both sides hold a value or
        // neither does, and the dereferences below are valid.
        ASSERT_EQ(id.has_value(), c.expected.has_value());
        if (!id) continue;
        EXPECT_EQ(id->bus, c.expected->bus);
        EXPECT_EQ(id->vendor, c.expected->vendor);
        EXPECT_EQ(id->product, c.expected->product);
    }
}

// Up to four hex digits and an optional newline. Unlike the vendor and product fields, a value
// above 16 bits is not masked: "10000" is 0x10000 and gives nullopt, where a mask would report
// version 0.
TEST(BcdDeviceTest, ParsesSysfsText) {
    EXPECT_EQ(ParseBcdDevice("0100\n"), uint16_t{0x0100});
    EXPECT_EQ(ParseBcdDevice("1234"), uint16_t{0x1234});  // hex, not decimal
    EXPECT_EQ(ParseBcdDevice("ffff"), uint16_t{0xFFFF});
    EXPECT_EQ(ParseBcdDevice(""), std::nullopt);
    // No digits at all must not read as version 0.
    EXPECT_EQ(ParseBcdDevice("\n"), std::nullopt);
    EXPECT_EQ(ParseBcdDevice("v1.0"), std::nullopt);
    EXPECT_EQ(ParseBcdDevice("10000"), std::nullopt);
}

// The HID id alone decides whether there are attributes. The version is an extra: a null or
// unreadable bcd text leaves it 0 and keeps the device, whereas a null or short id yields nothing
// even beside a good version.
TEST(AttributesTest, FromUdevTexts) {
    struct Case {
        const char* hidId;
        const char* bcd;
        std::optional<Attributes> expected;
    };
    const Case cases[] = {
        {"0003:0000FFF0:00000009", "0102\n", Attributes{0xFFF0, 0x0009, 0x0102}},
        {"0005:0000FFF1:00005020", nullptr, Attributes{0xFFF1, 0x5020, 0}},  // no USB parent
        {"0003:0000FFF0:00000008", "junk", Attributes{0xFFF0, 0x0008, 0}},
        {nullptr, "0100", std::nullopt},
        {"0003:0000FFF0", "0100", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hidId ? c.hidId : "(null)");
        const auto attributes = AttributesFromUdev(c.hidId, c.bcd);
        ASSERT_EQ(attributes.has_value(), c.expected.has_value());
        if (!attributes) continue;
        EXPECT_EQ(attributes->vendorId, c.expected->vendorId);
        EXPECT_EQ(attributes->productId, c.expected->productId);
        EXPECT_EQ(attributes->versionNumber, c.expected->versionNumber);
    }
}

TEST(AttributesTest, RawInfoIdentifiersAreUnsigned) {
    // HIDIOCGRAWINFO's fields are signed: vendor 0xFFF0 arrives as -16.
    const Attributes attributes = AttributesFromRawInfo(-16, 0x5020, 0x0100);
    // In 16 bits -16 is 65536 - 16 = 65520, which is 0xFFF0. A sign-extended value would never
    // match the vendor number that the udev text gives.
    EXPECT_EQ(attributes.vendorId, 0xFFF0);
    EXPECT_EQ(attributes.productId, 0x5020);
    EXPECT_EQ(attributes.versionNumber, 0x0100);
}

// The descriptor has to be walked item by item, since 0x85 counts only where an item starts. The
// low two bits of a short item's prefix give its data size (0, 1, 2 or 4 bytes), so 0x85 is a
// Report ID with one data byte and 0x86 one with two. 0xFE opens a long item, whose next two bytes
// are its data size and its tag.
TEST(ReportDescriptorTest, FindsCompleteReportIdItems) {
    // Vendor page, one collection, 8-byte input and output reports: the processor's shape.
    const Bytes plain = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00,
                         0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x08, 0x09, 0x01,
                         0x81, 0x02, 0x09, 0x02, 0x91, 0x02, 0xC0};
    Bytes numbered = plain;
    // Offset 7 is an item boundary: 06 00 FF, 09 01 and A1 01 take 3 + 2 + 2 bytes. One byte
    // earlier the pair would be taken as data of the collection item.
    numbered.insert(numbered.begin() + 7, {0x85, 0x01});  // Report ID 1 inside the collection

    struct Case {
        const char* name;
        Bytes descriptor;
        bool expected;
    };
    // For instance, FE 02 10 85 01 C0 is a long item with two data bytes, 85 and 01, followed by
    // C0, so no report id is found. With FE 05 10 85 01 the item claims five bytes and only two
    // remain: the walk must stop there, neither reading past the end nor going back to look at the
    // 85.
    const Case cases[] = {
        {"no report ids", plain, false},
        {"report id 1", numbered, true},
        {"two-byte report id item", {0x06, 0x00, 0xFF, 0x86, 0x02, 0x00}, true},
        {"0x85 as data of a usage", {0x09, 0x85, 0xA1, 0x01, 0xC0}, false},
        {"0x85 inside a four-byte item", {0x27, 0x85, 0x85, 0x85, 0x85, 0xC0}, false},
        {"0x85 inside a long item", {0xFE, 0x02, 0x10, 0x85, 0x01, 0xC0}, false},
        {"report id after a long item", {0xFE, 0x02, 0x10, 0x00, 0x00, 0x85, 0x03}, true},
        {"report id 0 is not a number", {0x85, 0x00, 0xC0}, false},
        {"truncated report id item", {0x09, 0x01, 0x85}, false},
        {"truncated long item hiding 0x85", {0xFE, 0x05, 0x10, 0x85, 0x01}, false},
        {"long item header cut off", {0x09, 0x01, 0xFE, 0x02}, false},
        {"cut inside an item before a report id", {0x06, 0x00}, false},
        {"empty", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // For the empty row data() may be null, so the size has to be checked before the first
        // byte is read.
        EXPECT_EQ(HasReportIds(c.descriptor.data(), c.descriptor.size()), c.expected);
    }
}

// Stands in for read(2) on a hidraw node: hands over at most `count` bytes of the queued report
// and drops the rest, as the kernel does.
struct FakeNode {
    Bytes report;
    // When not 0, the read fails with this errno and leaves the buffer untouched.
    int err = 0;
    // The count of the last read, noted even when that read fails.
    size_t askedFor = 0;
    ssize_t operator()(uint8_t* to, size_t count) {
        askedFor = count;
        if (err != 0) {
            errno = err;
            return -1;
        }
        const size_t n = std::min(count, report.size());
        std::memcpy(to, report.data(), n);
        return static_cast<ssize_t>(n);
    }
};

// Callers see the report number as the first byte whatever the device sends. For an unnumbered
// device a 0 goes in front and counts towards both length and capacity: 8 bytes become 9, and a
// 5-byte buffer holds the 0 and the first 4 bytes of the report. Numbered reports carry their
// number already and are only cut to the buffer.
TEST(FramingTest, InputReportsStartWithTheirNumber) {
    const Bytes eight = {0x80, 0x00, 0x00, 0x07, 0x12, 0x34, 0x56, 0x78};
    struct Case {
        const char* name;
        bool numbered;
        Bytes report;
        size_t capacity;
        Bytes expected;
    };
    const Bytes nine = {0x00, 0x80, 0x00, 0x00, 0x07, 0x12, 0x34, 0x56, 0x78};
    const Bytes four = {0x02, 0xAA, 0xBB, 0xCC};
    const Case cases[] = {
        {"unnumbered 8 bytes become 9", false, eight, 9, nine},
        {"room to spare", false, eight, 64, nine},
        {"short buffer truncates", false, eight, 5, {0x00, 0x80, 0x00, 0x00, 0x07}},
        {"numbered passed through", true, four, 9, four},
        {"numbered truncated", true, four, 2, {0x02, 0xAA}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeNode node{c.report};
        // The 0xEE filler occurs in none of the reports, so a byte that was counted but not
        // written shows up.
        Bytes buffer(c.capacity, 0xEE);
        const ssize_t length = ReadFramed(buffer.data(), buffer.size(), c.numbered, node);
        ASSERT_EQ(length, static_cast<ssize_t>(c.expected.size()));
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + length), c.expected);
        // The fake copies no more than the report holds, so a request larger than the buffer would
        // leave the data looking right; only the recorded count reveals it.
        EXPECT_LE(node.askedFor, c.capacity);
    }
}

// Both framings are tried because the unnumbered one adds 1 to the length: done on a failed read,
// that would turn -1 into 0, an apparent success.
TEST(FramingTest, ReadErrorIsPassedOn) {
    for (const bool numbered : {false, true}) {
        FakeNode node{{}, EIO};
        uint8_t buffer[9] = {};
        // Cleared first, so that the EIO found below comes from this call.
        errno = 0;
        EXPECT_EQ(ReadFramed(buffer, sizeof buffer, numbered, node), -1);
        EXPECT_EQ(errno, EIO);
    }
}

// The first byte must be 0 exactly when the device has no report numbers. The two arrays are each
// tried against both kinds of device; an empty report or a null pointer is refused before that
// byte is looked at.
TEST(FramingTest, OutputReportNumberMustFitTheDevice) {
    const uint8_t unnumbered[9] = {0x00, 0x00, 0x00, 0x02, 0x05, 0x12, 0x34, 0x00, 0x00};
    const uint8_t numbered[3] = {0x02, 0x01, 0x02};
    EXPECT_TRUE(IsSendableReport(unnumbered, sizeof unnumbered, false));
    EXPECT_FALSE(IsSendableReport(unnumbered, sizeof unnumbered, true));
    EXPECT_TRUE(IsSendableReport(numbered, sizeof numbered, true));
    EXPECT_FALSE(IsSendableReport(numbered, sizeof numbered, false));
    EXPECT_FALSE(IsSendableReport(unnumbered, 0, false));
    EXPECT_FALSE(IsSendableReport(nullptr, 9, false));
}

// The checks have an order. A cancel beats whatever the device shows, and a hang-up or error beats
// readiness, so POLLIN | POLLERR | POLLHUP is Gone although reports are still queued. POLLNVAL on
// either descriptor is Failed. What remains is Proceed if a wanted bit is set and Retry if not:
// POLLOUT while waiting for POLLIN means polling again.
TEST(IoResultTest, PollOutcomes) {
    struct Case {
        const char* name;
        int result;
        int err;
        // This and the next field are the revents of the device and of the cancel event.
        short device;
        short cancel;
        short wanted;
        Step expected;
    };
    const Case cases[] = {
        {"report waiting", 1, 0, POLLIN, 0, POLLIN, Step::Proceed},
        {"writable", 1, 0, POLLOUT, 0, POLLOUT, Step::Proceed},
        {"cancelled", 1, 0, 0, POLLIN, POLLIN, Step::Cancelled},
        {"cancel wins over a waiting report", 2, 0, POLLIN, POLLIN, POLLIN, Step::Cancelled},
        {"cancel wins over a hang-up", 2, 0, POLLHUP, POLLIN, POLLIN, Step::Cancelled},
        {"unplugged", 1, 0, POLLERR | POLLHUP, 0, POLLIN, Step::Gone},
        {"unplugged with reports queued", 1, 0, POLLIN | POLLERR | POLLHUP, 0, POLLIN, Step::Gone},
        {"unplugged while writing", 1, 0, POLLOUT | POLLERR | POLLHUP, 0, POLLOUT, Step::Gone},
        {"hang-up alone", 1, 0, POLLHUP, 0, POLLIN, Step::Gone},
        {"closed descriptor", 1, 0, POLLNVAL, 0, POLLIN, Step::Failed},
        {"closed cancel event", 1, 0, 0, POLLNVAL, POLLIN, Step::Failed},
        {"signal", -1, EINTR, 0, 0, POLLIN, Step::Retry},
        {"poll error", -1, ENOMEM, 0, 0, POLLIN, Step::Failed},
        {"woke for nothing asked", 0, 0, 0, 0, POLLIN, Step::Retry},
        {"ready the wrong way", 1, 0, POLLOUT, 0, POLLIN, Step::Retry},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AfterPoll(c.result, c.err, c.device, c.cancel, c.wanted), c.expected);
    }
}

// errno has a meaning only after -1, so a result of 0 or more proceeds whatever errno holds. The
// errors split three ways: EINTR and EAGAIN try again, those of a vanished device end as Gone, and
// the others, a timeout among them, end as Failed.
TEST(IoResultTest, TransferOutcomes) {
    struct Case {
        ssize_t result;
        int err;
        Step step;
        IoStatus status;  // for the steps that end the transfer
    };
    const Case cases[] = {
        {9, 0, Step::Proceed, IoStatus::Ok},
        {0, EIO, Step::Proceed, IoStatus::Ok},  // errno is stale when the call succeeded
        {-1, EINTR, Step::Retry, IoStatus::Failed},
        {-1, EAGAIN, Step::Retry, IoStatus::Failed},
        {-1, EIO, Step::Gone, IoStatus::Gone},
        {-1, ENODEV, Step::Gone, IoStatus::Gone},
        {-1, ENXIO, Step::Gone, IoStatus::Gone},
        {-1, EPIPE, Step::Gone, IoStatus::Gone},
        {-1, ESHUTDOWN, Step::Gone, IoStatus::Gone},
        {-1, ETIMEDOUT, Step::Failed, IoStatus::Failed},
        {-1, EINVAL, Step::Failed, IoStatus::Failed},
        {-1, EBADF, Step::Failed, IoStatus::Failed},
        {-1, EFAULT, Step::Failed, IoStatus::Failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.result << " errno " << std::strerror(c.err));
        const Step step = AfterTransfer(c.result, c.err);
        EXPECT_EQ(step, c.step);
        // Retry maps to Failed as well, so a caller has to act on Retry before converting;
        // otherwise a mere signal would end the transfer as an error.
        EXPECT_EQ(ToIoStatus(step), c.status);
    }
    // No row above yields Cancelled, which comes from AfterPoll, so its mapping is checked by
    // itself.
    EXPECT_EQ(ToIoStatus(Step::Cancelled), IoStatus::Cancelled);
}

// Numbers are compared as numbers: as text, hidraw10 would come before hidraw2. A path without a
// number goes last.
TEST(EnumerationOrderTest, SortsByDeviceNumber) {
    std::vector<std::string> paths = {"/dev/hidraw10", "/dev/hidraw2", "/dev/hidraw",
                                      "/dev/hidraw0", "/dev/hidraw1"};
    SortByDeviceNumber(paths);
    EXPECT_EQ(paths, (std::vector<std::string>{"/dev/hidraw0", "/dev/hidraw1", "/dev/hidraw2",
                                               "/dev/hidraw10", "/dev/hidraw"}));
    EXPECT_EQ(DeviceNumber("/dev/hidraw12"), 12u);
    EXPECT_EQ(DeviceNumber("/dev/hidraw"), std::nullopt);
    // Twenty nines exceed even 64 bits; the result must be nullopt, not a wrapped number that
    // could equal another node's.
    EXPECT_EQ(DeviceNumber("/dev/hidraw99999999999999999999"), std::nullopt);
}

// Only "add" and "remove" say that a node came or went; the other actions concern a node that is
// already there and must not be announced as arrivals. Both texts may be null, and an empty node
// name counts as none.
TEST(UdevEventTest, OnlyAddAndRemoveWithANode) {
    struct Case {
        const char* action;
        const char* devnode;
        std::optional<uint32_t> type;
    };
    const Case cases[] = {
        {"add", "/dev/hidraw3", kDeviceArrival},
        {"remove", "/dev/hidraw3", kDeviceRemoveComplete},
        {"change", "/dev/hidraw3", std::nullopt},
        {"bind", "/dev/hidraw3", std::nullopt},
        {"unbind", "/dev/hidraw3", std::nullopt},
        {"add", nullptr, std::nullopt},
        {"add", "", std::nullopt},
        {nullptr, "/dev/hidraw3", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.action ? c.action : "(null)") << " "
                                        << (c.devnode ? c.devnode : "(null)"));
        const auto event = MapUdevEvent(c.action, c.devnode);
        ASSERT_EQ(event.has_value(), c.type.has_value());
        if (!event) continue;
        EXPECT_EQ(event->type, *c.type);
        EXPECT_EQ(event->path, c.devnode);
    }
}

}  // namespace
}  // namespace hid::hidraw

namespace hid::hidraw {
namespace {

// The path is "hid:", the location (or the instance where the location is empty), then vendor and
// product as four lower-case hex digits: 0x0008 becomes "0008". The instance keeps its own upper
// case. Locations contain colons themselves, so the identifiers can only be found by counting from
// the end.
TEST(PhysicalPathTest, NamesThePortAndTheDeviceNotTheNode) {
    struct Case {
        const char* phys;
        const char* instance;
        uint16_t vendor, product;
        const char* path;
    };
    const Case cases[] = {
        {"usb-0000:00:14.0-2/input0", "0003:FFF0:0008.0001", 0xFFF0, 0x0008,
         "hid:usb-0000:00:14.0-2/input0:fff0:0008"},
        // Same port, plugged again: the kernel's instance number has grown, the path has not.
        {"usb-0000:00:14.0-2/input0", "0003:FFF0:0008.0002", 0xFFF0, 0x0008,
         "hid:usb-0000:00:14.0-2/input0:fff0:0008"},
        {"usb-0000:00:14.0-3/input0", "0003:FFF0:0008.0003", 0xFFF0, 0x0008,
         "hid:usb-0000:00:14.0-3/input0:fff0:0008"},
        // Without a location the instance names it, new at each plug.
        {"", "0003:FFF0:0008.0004", 0xFFF0, 0x0008, "hid:0003:FFF0:0008.0004:fff0:0008"},
        {"velmora-uhid/port1", "", 0x1234, 0x0001, "hid:velmora-uhid/port1:1234:0001"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PhysicalPath(c.phys, c.instance, c.vendor, c.product), c.path);
    }
}

}  // namespace
}  // namespace hid::hidraw
