// The advisory lock that keeps two programs' exchanges with one processor apart, and the lock files
// that the simulated bus gives its interfaces.
#include "usb/devicelock.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "sim/simbus.h"

namespace velmora_test {
namespace {

class Folder {
  public:
    Folder() {
        char pattern[] = "/tmp/velmora-lock-XXXXXX";
        if (::mkdtemp(pattern) != nullptr) path_ = pattern;
    }
    ~Folder() {
        for (const char* name : {"hidraw0", "hidraw9"}) ::unlink((path_ + "/" + name).c_str());
        ::rmdir(path_.c_str());
    }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

TEST(DeviceLock, OneHolderAtATime) {
    Folder folder;
    const std::string node = folder / "hidraw0";
    std::ofstream(node) << "";
    usb::DeviceLock first = usb::DeviceLock::Acquire(node);
    ASSERT_EQ(first.Status(), usb::LockStatus::Held);
    const usb::DeviceLock second = usb::DeviceLock::Acquire(node, std::chrono::milliseconds(30));
    EXPECT_EQ(second.Status(), usb::LockStatus::Busy);
    usb::DeviceLock moved = std::move(first);
    EXPECT_FALSE(first.Held());
    EXPECT_EQ(usb::DeviceLock::Acquire(node).Status(), usb::LockStatus::Busy);
    moved.Release();
    EXPECT_EQ(moved.Status(), usb::LockStatus::None);
    EXPECT_EQ(usb::DeviceLock::Acquire(node).Status(), usb::LockStatus::Held);
    const usb::DeviceLock missing = usb::DeviceLock::Acquire(folder / "hidraw9");
    EXPECT_EQ(missing.Status(), usb::LockStatus::Failed);
    EXPECT_EQ(missing.Error(), ENOENT);
}

// The simulated bus numbers its lock files as the kernel numbers hidraw nodes: the lowest number
// free, so that a device plugged in while the processor is out takes the processor's old one.
TEST(SimBusLockFiles, NumberedAsNodesAndGoneWithTheDevice) {
    std::string folder;
    {
        sim::SimBus bus;
        EXPECT_EQ(bus.LockPathFor("/sim/p"), "");
        ASSERT_TRUE(bus.Plug("/sim/p", sim::MakeKeyboard()));
        const std::string first = bus.LockPathFor("/sim/p");
        ASSERT_NE(first, "");
        EXPECT_EQ(::access(first.c_str(), F_OK), 0);
        folder = first.substr(0, first.rfind('/'));
        EXPECT_EQ(first, folder + "/hidraw0");
        {
            const usb::DeviceLock held = usb::DeviceLock::Acquire(first);
            EXPECT_TRUE(held.Held());
            ASSERT_TRUE(bus.Unplug("/sim/p"));
            EXPECT_EQ(bus.LockPathFor("/sim/p"), "");
            EXPECT_NE(::access(first.c_str(), F_OK), 0);
        }
        ASSERT_TRUE(bus.Plug("/sim/m", sim::MakeMouse()));
        ASSERT_TRUE(bus.Plug("/sim/p", sim::MakeKeyboard()));
        EXPECT_EQ(bus.LockPathFor("/sim/m"), folder + "/hidraw0");
        EXPECT_EQ(bus.LockPathFor("/sim/p"), folder + "/hidraw1");
        // Each interface's lock is its own.
        const usb::DeviceLock mouse = usb::DeviceLock::Acquire(bus.LockPathFor("/sim/m"));
        EXPECT_TRUE(mouse.Held());
        EXPECT_TRUE(usb::DeviceLock::Acquire(bus.LockPathFor("/sim/p")).Held());
    }
    EXPECT_NE(::access(folder.c_str(), F_OK), 0) << "the bus leaves no folder behind";
}

}  // namespace
}  // namespace velmora_test
