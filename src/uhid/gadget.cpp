#include "uhid/gadget.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "hid/hidbus.h"

namespace uhid {
namespace {

// The interrupt endpoints' packet size is the report's length; a numbered report carries its
// number in the packet too.
constexpr int kReportLength = 8;
constexpr int kSendSliceMs = 20;
constexpr auto kNodeWait = std::chrono::seconds(3);

std::atomic<unsigned> g_gadgets{0};

std::string Hex4(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04x", value & 0xFFFFu);
    return text;
}

bool WriteAttribute(const std::string& path, const void* data, size_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const ssize_t written = ::write(fd, data, size);
    const int err = errno;
    ::close(fd);
    errno = written < 0 ? err : (static_cast<size_t>(written) == size ? 0 : EIO);
    return static_cast<size_t>(written) == size;
}

std::string ReadLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

}  // namespace

std::vector<std::string> DeviceControllers() {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir("/sys/class/udc")) {
        while (dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<std::string> DummyPhys(const std::string& udc) {
    const std::string prefix = "dummy_udc.";
    if (udc.rfind(prefix, 0) != 0 || udc.size() == prefix.size()) return std::nullopt;
    // dummy_hcd gives each controller a root hub of one port, so the gadget is always device 1.
    return "usb-dummy_hcd." + udc.substr(prefix.size()) + "-1/input0";
}

Gadget::Gadget(const DeviceIdentity& identity) : reportNumber_(identity.reportNumber) {
    udc_ = identity.udc;
    if (udc_.empty()) {
        const auto controllers = DeviceControllers();
        if (controllers.empty()) {
            error_ = ENODEV;
            return;
        }
        udc_ = controllers.front();
    }
    dir_ = std::string(kGadgetRoot) + "/velmora." + std::to_string(::getpid()) + "." +
           std::to_string(g_gadgets.fetch_add(1, std::memory_order_relaxed));
    if (!Build(identity)) {
        Fail();
        return;
    }
    const std::string line = udc_ + "\n";
    if (!WriteAttribute(dir_ + "/UDC", line.data(), line.size())) {
        Fail();
        return;
    }
    bound_ = true;
    if (!OpenNode()) Fail();
}

Gadget::~Gadget() {
    Destroy();
}

bool Gadget::Make(const std::string& path) {
    if (::mkdir(path.c_str(), 0755) != 0) return false;
    made_.push_back(path);
    return true;
}

bool Gadget::Set(const std::string& attribute, const std::string& value) {
    return WriteAttribute(dir_ + "/" + attribute, value.data(), value.size());
}

bool Gadget::Build(const DeviceIdentity& identity) {
    const std::vector<uint8_t> descriptor = ReportDescriptor(identity.reportNumber);
    const int length = kReportLength + (identity.reportNumber != 0 ? 1 : 0);
    const std::string function = dir_ + "/functions/hid.usb0";
    const std::string config = dir_ + "/configs/c.1";
    if (!Make(dir_) || !Set("idVendor", Hex4(identity.vendor)) ||
        !Set("idProduct", Hex4(identity.product)) || !Set("bcdDevice", Hex4(identity.version)) ||
        !Set("bcdUSB", "0x0200") || !Make(dir_ + "/strings/0x409") ||
        !Set("strings/0x409/manufacturer", "Velmora") ||
        !Set("strings/0x409/product", identity.name) ||
        (!identity.serial.empty() && !Set("strings/0x409/serialnumber", identity.serial)) ||
        !Make(config) || !Make(config + "/strings/0x409") ||
        !Set("configs/c.1/strings/0x409/configuration", "Velmora") || !Make(function) ||
        !Set("functions/hid.usb0/protocol", "0") || !Set("functions/hid.usb0/subclass", "0") ||
        !Set("functions/hid.usb0/report_length", std::to_string(length)) ||
        !WriteAttribute(function + "/report_desc", descriptor.data(), descriptor.size())) {
        return false;
    }
    if (::symlink(function.c_str(), (config + "/hid.usb0").c_str()) != 0) return false;
    made_.push_back(config + "/hid.usb0");
    // Most such processors are full-speed devices; the controller may offer more.
    return Set("max_speed", identity.highSpeed ? "high-speed" : "full-speed");
}

bool Gadget::OpenNode() {
    // The function makes its character device when the gadget is bound; its name follows from
    // the device number that the function's folder tells.
    const auto end = std::chrono::steady_clock::now() + kNodeWait;
    for (;;) {
        const std::string number = ReadLine(dir_ + "/functions/hid.usb0/dev");
        std::string name;
        if (!number.empty()) {
            std::ifstream uevent("/sys/dev/char/" + number + "/uevent");
            for (std::string line; std::getline(uevent, line);) {
                if (line.rfind("DEVNAME=", 0) == 0) name = line.substr(8);
            }
        }
        if (!name.empty()) {
            node_ = "/dev/" + name;
            fd_ = ::open(node_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            if (fd_ >= 0) return true;
        }
        if (std::chrono::steady_clock::now() > end) {
            if (errno == 0) errno = ENOENT;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void Gadget::Fail() {
    error_ = errno != 0 ? errno : EIO;
    Destroy();
}

bool Gadget::SendInput(const uint8_t* data, size_t length) {
    while (fd_ >= 0 && !interrupted_.load(std::memory_order_acquire)) {
        const ssize_t sent = ::write(fd_, data, length);
        if (sent == static_cast<ssize_t>(length)) return true;
        if (sent >= 0 || (errno != EAGAIN && errno != EINTR)) {
            error_ = sent < 0 ? errno : EIO;
            return false;
        }
        pollfd waiting{fd_, POLLOUT, 0};
        ::poll(&waiting, 1, kSendSliceMs);
    }
    return false;
}

KernelDevice::Event Gadget::Next(int timeoutMs, std::vector<uint8_t>& output) {
    if (fd_ < 0) return Event::Failed;
    pollfd waiting{fd_, POLLIN, 0};
    const int ready = ::poll(&waiting, 1, timeoutMs);
    if (ready < 0) return errno == EINTR ? Event::None : Event::Failed;
    if (ready == 0) return Event::None;
    uint8_t packet[hid::kMaxTransfer];
    const ssize_t got = ::read(fd_, packet, sizeof packet);
    if (got < 0) return errno == EINTR || errno == EAGAIN ? Event::None : Event::Failed;
    // The packet is the report as the host sent it; hidraw's report number 0 of an unnumbered
    // report never goes over the wire, so it is put back.
    output.clear();
    if (reportNumber_ == 0) output.push_back(0);
    output.insert(output.end(), packet, packet + got);
    return Event::Output;
}

void Gadget::Destroy() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (bound_) {
        bound_ = false;
        const char empty[] = "\n";
        WriteAttribute(dir_ + "/UDC", empty, 1);
    }
    // configfs takes a gadget apart only in the reverse order of its making.
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
        struct stat status {};
        if (::lstat(it->c_str(), &status) != 0) continue;
        if (S_ISLNK(status.st_mode)) {
            ::unlink(it->c_str());
        } else {
            ::rmdir(it->c_str());
        }
    }
    made_.clear();
}

}  // namespace uhid
