// The hidraw bus on this machine. Nodes of other kinds must never pass for HID interfaces; what
// needs a real hidraw device is skipped where there is none.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <string>

#include "hid/hidraw.h"

namespace hid {
namespace {

constexpr Access kAllAccess[] = {Access::Attributes, Access::Read, Access::Write};

TEST(HidrawBusTest, OpensNothingButHidrawNodes) {
    auto bus = CreateHidrawBus();
    ASSERT_TRUE(bus);
    char fifoDir[] = "/tmp/velmora-hidraw-XXXXXX";
    ASSERT_NE(::mkdtemp(fifoDir), nullptr);
    const std::string fifo = std::string(fifoDir) + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string notHid[] = {
        "/dev/hidraw-none",  // missing
        "",                  // missing
        "/dev/null",         // a character device of another kind
        "/etc/hostname",     // a regular file
        fifo,                // would block a write open
    };
    for (const std::string& path : notHid) {
        for (const Access access : kAllAccess) {
            SCOPED_TRACE(testing::Message() << path << " access " << static_cast<int>(access));
            EXPECT_EQ(bus->Open(path, access), nullptr);
        }
    }
    ::unlink(fifo.c_str());
    ::rmdir(fifoDir);
}

TEST(HidrawBusTest, NotificationsNeverBlock) {
    auto bus = CreateHidrawBus();
    ASSERT_TRUE(bus);
    const int fd = bus->NotificationFd();
    if (fd >= 0) {
        const int flags = ::fcntl(fd, F_GETFL);
        ASSERT_GE(flags, 0);
        EXPECT_TRUE(flags & O_NONBLOCK);
    }
    // Whatever waits (nothing, or hidraw events of this machine) is taken without blocking.
    for (const DeviceEvent& event : bus->TakeEvents()) {
        EXPECT_TRUE(event.type == kDeviceArrival || event.type == kDeviceRemoveComplete);
    }
    if (fd >= 0) {
        pollfd waiting{fd, POLLIN, 0};
        EXPECT_EQ(::poll(&waiting, 1, 0), 0);  // drained
    }
}

TEST(HidrawBusTest, EnumeratedNodesHaveAttributes) {
    auto bus = CreateHidrawBus();
    ASSERT_TRUE(bus);
    const auto paths = bus->Enumerate();
    if (paths.empty()) GTEST_SKIP() << "no hidraw device on this machine";
    // Physical paths: location, then vendor and product identifiers.
    const std::regex node("hid:.+:[0-9a-f]{4}:[0-9a-f]{4}");
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(std::regex_match(path, node));
        auto handle = bus->Open(path, Access::Attributes);
        ASSERT_NE(handle, nullptr);
        Attributes attributes;
        EXPECT_TRUE(handle->GetAttributes(attributes));
    }
}

// The lock of an interface is its node, the file every program that opens it opens; a physical
// path that no present device has names none.
TEST(HidrawBusTest, LockPathIsTheNode) {
    auto bus = CreateHidrawBus();
    ASSERT_TRUE(bus);
    EXPECT_EQ(bus->LockPathFor("/dev/hidraw7"), "/dev/hidraw7");
    EXPECT_EQ(bus->LockPathFor("hid:usb-nowhere-1:0000:0000"), "");
    const std::regex node("/dev/hidraw[0-9]+");
    for (const std::string& path : bus->Enumerate()) {
        EXPECT_TRUE(std::regex_match(bus->LockPathFor(path), node)) << path;
    }
}

}  // namespace
}  // namespace hid
