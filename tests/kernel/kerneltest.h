// Fixture of the kernel cases: the real hidraw bus of the guest's kernel, processors made through
// /dev/uhid or as USB gadgets on dummy_hcd (bound by usbhid), other HID devices made through
// /dev/uhid, and the link with a recording stand-in for the main window. These run only inside the
// guest that tests/kernel/run.sh boots (root, uhid, dummy_hcd with two ports, configfs, udevd).
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../usb/linktest.h"
#include "hid/hidraw.h"
#include "hid/hidrawparse.h"
#include "uhid/gadget.h"
#include "uhid/virtualprocessor.h"

namespace velmora_kernel {

using namespace std::chrono_literals;
using velmora_test::FakeUi;

using Kind = uhid::DeviceIdentity::Kind;
inline constexpr const char* kSerial = "VLM0001";

// The processor plugged into `port` (1 or 2): a uhid device whose HID_PHYS names the port, or a
// gadget on the port's dummy controller, where usbhid gives it "usb-dummy_hcd.N-1/input0".
inline uhid::DeviceIdentity ProcessorIdentity(Kind kind = Kind::Uhid, int port = 1) {
    uhid::DeviceIdentity identity;
    identity.kind = kind;
    identity.vendor = usb::AcceptedDevices[0].vendorId;
    identity.product = usb::AcceptedDevices[0].productId;
    if (kind == Kind::Gadget) {
        identity.udc = "dummy_udc." + std::to_string(port - 1);
        identity.phys = uhid::DummyPhys(identity.udc).value_or("");
        identity.serial = kSerial;
    } else {
        identity.phys = "velmora-uhid/port" + std::to_string(port);
    }
    return identity;
}

inline std::string KindName(Kind kind) {
    return kind == Kind::Gadget ? "Usb" : "Uhid";
}

inline uhid::DeviceIdentity OtherIdentity(int n) {
    uhid::DeviceIdentity identity;
    identity.name = "Other HID device";
    identity.phys = "velmora-uhid/other" + std::to_string(n);
    identity.vendor = 0x1234;
    identity.product = static_cast<uint16_t>(n);
    return identity;
}

inline std::string PathOf(const uhid::DeviceIdentity& identity) {
    return hid::hidraw::PhysicalPath(identity.phys, "", identity.vendor, identity.product);
}

// The node the kernel gave the device at `phys`, read from sysfs; nullopt while there is none.
inline std::optional<std::string> NodeOf(const std::string& phys) {
    DIR* dir = ::opendir("/sys/class/hidraw");
    if (dir == nullptr) return std::nullopt;
    std::optional<std::string> node;
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.rfind("hidraw", 0) != 0) continue;
        std::ifstream uevent("/sys/class/hidraw/" + name + "/device/uevent");
        for (std::string line; std::getline(uevent, line);) {
            if (line == "HID_PHYS=" + phys) node = "/dev/" + name;
        }
    }
    ::closedir(dir);
    return node;
}

// The sysfs folder of the hidraw node `node` (/dev/hidrawN).
inline std::string SysfsOf(const std::string& node) {
    return "/sys/class/hidraw/" + node.substr(node.rfind('/') + 1);
}

inline std::string ReadSysfs(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

inline int CountEntries(const char* folder) {
    DIR* dir = ::opendir(folder);
    if (dir == nullptr) return -1;
    int count = 0;
    while (dirent* entry = ::readdir(dir)) count += entry->d_name[0] != '.';
    ::closedir(dir);
    return count;
}

// The gadgets of this program in configfs, by name.
inline std::vector<std::string> VelmoraGadgets() {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(uhid::kGadgetRoot)) {
        while (dirent* entry = ::readdir(dir)) {
            if (uhid::OwnerOf(entry->d_name)) names.emplace_back(entry->d_name);
        }
        ::closedir(dir);
    }
    return names;
}

// velmora-uhid beside the test program, started with `args`, its output going to `output` when
// given; a case that fails before it ends it still ends it, so that its device does not stay for
// the next cases.
class VelmoraUhid {
  public:
    explicit VelmoraUhid(const std::vector<std::string>& args, const std::string& output = "") {
        char self[4096] = {};
        if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return;
        const std::string program =
            std::string(self).substr(0, std::string(self).rfind("/tests/")) +
            "/src/uhid/velmora-uhid";
        pid_ = ::fork();
        if (pid_ != 0) return;
        if (!output.empty()) {
            const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0 || ::dup2(fd, 1) < 0 || ::dup2(fd, 2) < 0) ::_exit(126);
        }
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ~VelmoraUhid() {
        if (pid_ > 0) End(SIGTERM);
    }
    VelmoraUhid(const VelmoraUhid&) = delete;
    VelmoraUhid& operator=(const VelmoraUhid&) = delete;

    pid_t Pid() const { return pid_; }
    // Sends `signal` and waits for the end; the wait status, or -1 when it was not running.
    int End(int signal) {
        if (pid_ <= 0) return -1;
        ::kill(pid_, signal);
        int status = -1;
        if (::waitpid(pid_, &status, 0) != pid_) status = -1;
        pid_ = -1;
        return status;
    }

  private:
    pid_t pid_ = -1;
};

// Hang guard: true once `done` holds, false after a generous while.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

class KernelFixture : public ::testing::Test {
  protected:
    // Lets udev finish with the devices of the case before, whose late notifications would
    // otherwise reach this case's link.
    static void Settle() { [[maybe_unused]] int rc = std::system("udevadm settle --timeout=20"); }
    void SetUp() override { Settle(); }

    // Delivers the bus's notifications as the main window does, until `done` holds.
    bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
        return WaitUntil(
            [&] {
                Deliver();
                return done();
            },
            limit);
    }

    // Waits until udev has the device (its node made and its arrival sent) or has it no more.
    bool Listed(const uhid::DeviceIdentity& identity, bool present) {
        const std::string path = PathOf(identity);
        return WaitUntil([&] {
            const auto paths = bus->Enumerate();
            const bool found = std::find(paths.begin(), paths.end(), path) != paths.end();
            return found == present && NodeOf(identity.phys).has_value() == present;
        });
    }

    void Deliver() { velmora_test::DeliverEvents(*bus, *link); }

    std::unique_ptr<hid::Bus> bus = hid::CreateHidrawBus();
    FakeUi ui;
    std::unique_ptr<usb::UsbLink> link = std::make_unique<usb::UsbLink>(*bus, ui);
};

// A case run against both kinds of processor.
class KernelTest : public KernelFixture, public ::testing::WithParamInterface<Kind> {
  protected:
    uhid::DeviceIdentity Processor(int port = 1) const {
        return ProcessorIdentity(GetParam(), port);
    }
};

inline std::string KindParamName(const ::testing::TestParamInfo<Kind>& info) {
    return KindName(info.param);
}

}  // namespace velmora_kernel
