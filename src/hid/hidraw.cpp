#include "hid/hidraw.h"

#include <fcntl.h>
#include <libudev.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "hid/hidrawparse.h"

namespace hid {
namespace {

using hidraw::Step;

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// The parent HID device's location and identifiers; the node when there is no parent, as for a
// device that went away before it could be looked at.
std::string PhysicalPathOf(udev_device* device) {
    udev_device* hid = udev_device_get_parent_with_subsystem_devtype(device, "hid", nullptr);
    const char* node = udev_device_get_devnode(device);
    if (hid == nullptr) return node != nullptr ? node : "";
    const char* phys = udev_device_get_property_value(hid, "HID_PHYS");
    const char* instance = udev_device_get_sysname(hid);
    const char* hidId = udev_device_get_property_value(hid, "HID_ID");
    const auto id = hidraw::ParseHidId(hidId != nullptr ? hidId : "");
    return hidraw::PhysicalPath(phys != nullptr ? phys : "", instance != nullptr ? instance : "",
                                id ? id->vendor : 0, id ? id->product : 0);
}

// Calls `visit` with every present hidraw device that has a node.
template <class Visit>
void ForEachHidrawNode(udev* context, Visit visit) {
    udev_enumerate* enumeration = udev_enumerate_new(context);
    if (enumeration == nullptr) return;
    if (udev_enumerate_add_match_subsystem(enumeration, "hidraw") >= 0 &&
        udev_enumerate_scan_devices(enumeration) >= 0) {
        udev_list_entry* entry = nullptr;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumeration)) {
            udev_device* device =
                udev_device_new_from_syspath(context, udev_list_entry_get_name(entry));
            if (device == nullptr) continue;
            if (const char* node = udev_device_get_devnode(device)) visit(device, node);
            udev_device_unref(device);
        }
    }
    udev_enumerate_unref(enumeration);
}

class DescriptorHandle final : public Handle {
  public:
    // fd and cancelFd are -1 for a handle that only reads attributes.
    DescriptorHandle(int fd, int cancelFd, bool numberedReports,
                     std::optional<Attributes> attributes)
        : fd_(fd), cancelFd_(cancelFd), numbered_(numberedReports), attributes_(attributes) {}

    ~DescriptorHandle() override {
        if (fd_ >= 0) ::close(fd_);
        if (cancelFd_ >= 0) ::close(cancelFd_);
    }

    DescriptorHandle(const DescriptorHandle&) = delete;
    DescriptorHandle& operator=(const DescriptorHandle&) = delete;

    bool GetAttributes(Attributes& out) override {
        if (!attributes_) return false;
        out = *attributes_;
        return true;
    }

    IoStatus Read(uint8_t* buffer, size_t capacity, size_t& transferred) override {
        transferred = 0;
        if (cancelled_.load(std::memory_order_acquire)) return IoStatus::Cancelled;
        if (fd_ < 0 || buffer == nullptr || capacity == 0) return IoStatus::Failed;
        for (;;) {
            const IoStatus ready = WaitFor(POLLIN);
            if (ready != IoStatus::Ok) return ready;
            int err = 0;
            const ssize_t got =
                hidraw::ReadFramed(buffer, capacity, numbered_, [&](uint8_t* to, size_t count) {
                    const ssize_t n = ::read(fd_, to, count);
                    err = errno;
                    return n;
                });
            const Step step = hidraw::AfterTransfer(got, err);
            if (step == Step::Retry) continue;  // woken with nothing to read after all
            if (step == Step::Proceed) transferred = static_cast<size_t>(got);
            return hidraw::ToIoStatus(step);
        }
    }

    IoStatus Write(const uint8_t* buffer, size_t length, size_t& transferred) override {
        transferred = 0;
        if (cancelled_.load(std::memory_order_acquire)) return IoStatus::Cancelled;
        if (fd_ < 0 || !hidraw::IsSendableReport(buffer, length, numbered_)) {
            return IoStatus::Failed;
        }
        for (;;) {
            // No wait for POLLOUT: hidraw reported none before the kernel fixes of early 2020, and
            // a blocking write() needs no room anyway. A Cancel therefore reaches a writer only
            // before it enters write(); once inside, write() returns when the device has taken the
            // report or the USB timeout (5 s) ends it, so a close can take that long.
            const IoStatus state = Check();
            if (state != IoStatus::Ok) return state;
            const ssize_t sent = ::write(fd_, buffer, length);
            const int err = errno;
            const Step step = hidraw::AfterTransfer(sent, err);
            if (step == Step::Retry) {
                // Only a descriptor opened non-blocking says EAGAIN; it then tells when to go on.
                if (err == EAGAIN || err == EWOULDBLOCK) {
                    const IoStatus ready = WaitFor(POLLOUT);
                    if (ready != IoStatus::Ok) return ready;
                }
                continue;
            }
            if (step == Step::Proceed) transferred = std::min(static_cast<size_t>(sent), length);
            return hidraw::ToIoStatus(step);
        }
    }

    void Cancel() override {
        if (cancelled_.exchange(true, std::memory_order_acq_rel)) return;
        if (cancelFd_ < 0) return;
        // Never read back: the event stays readable, so every later wait ends at once too.
        const uint64_t one = 1;
        while (::write(cancelFd_, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }

  private:
    // Cancelled, Gone or Ok, without waiting.
    IoStatus Check() {
        for (;;) {
            if (cancelled_.load(std::memory_order_acquire)) return IoStatus::Cancelled;
            pollfd fds[2] = {{fd_, 0, 0}, {cancelFd_, POLLIN, 0}};
            const int result = ::poll(fds, 2, 0);
            if (result == 0) return IoStatus::Ok;
            const Step step = hidraw::AfterPoll(result, errno, fds[0].revents, fds[1].revents, 0);
            if (step == Step::Retry && result > 0) return IoStatus::Ok;
            if (step != Step::Retry) return hidraw::ToIoStatus(step);
        }
    }

    IoStatus WaitFor(short events) {
        for (;;) {
            if (cancelled_.load(std::memory_order_acquire)) return IoStatus::Cancelled;
            pollfd fds[2] = {{fd_, events, 0}, {cancelFd_, POLLIN, 0}};
            const int result = ::poll(fds, 2, -1);
            const Step step =
                hidraw::AfterPoll(result, errno, fds[0].revents, fds[1].revents, events);
            if (step != Step::Retry) return hidraw::ToIoStatus(step);
        }
    }

    const int fd_;
    const int cancelFd_;
    const bool numbered_;
    const std::optional<Attributes> attributes_;
    std::atomic<bool> cancelled_{false};
};

// Without a readable descriptor the device is taken to have no numbered reports, as the processor.
bool DescriptorDeclaresReportIds(int fd) {
    int size = 0;
    if (::ioctl(fd, HIDIOCGRDESCSIZE, &size) < 0 || size <= 0) return false;
    hidraw_report_descriptor descriptor{};
    descriptor.size = static_cast<uint32_t>(std::min(size, HID_MAX_DESCRIPTOR_SIZE));
    if (::ioctl(fd, HIDIOCGRDESC, &descriptor) < 0) return false;
    return hidraw::HasReportIds(descriptor.value, descriptor.size);
}

std::optional<Attributes> AttributesFromNode(int fd, uint16_t version) {
    hidraw_devinfo info{};
    if (::ioctl(fd, HIDIOCGRAWINFO, &info) < 0) return std::nullopt;
    return hidraw::AttributesFromRawInfo(info.vendor, info.product, version);
}

// What udev knows of a character device.
struct NodeInfo {
    bool known = false;   // udev has the device
    bool hidraw = false;  // ... and it is a hidraw node
    std::optional<Attributes> attributes;
    uint16_t version = 0;  // from the USB parent, for the ioctl fallback
};

class HidrawBus final : public Bus {
  public:
    HidrawBus() : udev_(udev_new()) {
        if (udev_ == nullptr) return;
        monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
        if (monitor_ == nullptr) return;
        if (udev_monitor_filter_add_match_subsystem_devtype(monitor_, "hidraw", nullptr) >= 0 &&
            udev_monitor_enable_receiving(monitor_) >= 0) {
            const int fd = udev_monitor_get_fd(monitor_);
            const int flags = fd >= 0 ? ::fcntl(fd, F_GETFL) : -1;
            if (flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) >= 0) monitorFd_ = fd;
        }
        if (monitorFd_ < 0) {
            udev_monitor_unref(monitor_);
            monitor_ = nullptr;
        }
    }

    ~HidrawBus() override {
        if (monitor_ != nullptr) udev_monitor_unref(monitor_);
        if (udev_ != nullptr) udev_unref(udev_);
    }

    HidrawBus(const HidrawBus&) = delete;
    HidrawBus& operator=(const HidrawBus&) = delete;

    std::vector<std::string> Enumerate() override {
        std::vector<std::string> paths;
        for (const Listed& device : List()) paths.push_back(device.path);
        return paths;
    }

    // `path` is a physical path from Enumerate() or a notification, or a node path (/dev/hidrawN).
    std::shared_ptr<Handle> Open(const std::string& name, Access access) override {
        const std::string path = NodeOf(name);
        // Checked before open(), which could hang on a FIFO.
        struct stat status {};
        if (::stat(path.c_str(), &status) != 0 || !S_ISCHR(status.st_mode)) return nullptr;
        if (access == Access::Attributes) {
            const NodeInfo info = Describe(status.st_rdev);
            if (info.known && !info.hidraw) return nullptr;
            std::optional<Attributes> attributes = info.attributes;
            if (!attributes) attributes = AttributesFromOpenedNode(path, info.version);
            // A node that udev does not know counts as hidraw only when the ioctl says so.
            if (!info.known && !attributes) return nullptr;
            return std::make_shared<DescriptorHandle>(-1, -1, false, attributes);
        }
        // The reader waits in poll(), so its read() need never block.
        const int flags = access == Access::Read ? O_RDONLY | O_NONBLOCK : O_WRONLY;
        const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
        if (fd < 0) return nullptr;
        if (::fstat(fd, &status) != 0 || !S_ISCHR(status.st_mode)) {
            ::close(fd);
            return nullptr;
        }
        const NodeInfo info = Describe(status.st_rdev);
        std::optional<Attributes> attributes = info.attributes;
        if (!attributes && (info.hidraw || !info.known)) {
            attributes = AttributesFromNode(fd, info.version);
        }
        // A node that udev does not know counts as hidraw only when the ioctl says so.
        if (!info.hidraw && !attributes) {
            ::close(fd);
            return nullptr;
        }
        return AdoptHidrawDescriptor(fd, DescriptorDeclaresReportIds(fd), attributes);
    }

    int NotificationFd() override { return monitorFd_; }

    // The node itself, which every program that opens the processor opens; a node path is its
    // own lock.
    std::string LockPathFor(const std::string& name) override {
        const std::string node = NodeOf(name);
        // NodeOf gives back a physical path that no present device has.
        return node.rfind(hidraw::kPhysicalPathPrefix, 0) == 0 ? std::string() : node;
    }

    std::vector<DeviceEvent> TakeEvents() override {
        std::vector<DeviceEvent> events;
        std::lock_guard lock(mutex_);
        if (monitor_ == nullptr) return events;
        // A message that libudev drops (malformed, from a foreign sender) also ends in nullptr, so
        // go on while the socket still has something; bounded, as a guard against a flood.
        for (int dropped = 0; dropped < 64;) {
            errno = 0;
            udev_device* device = udev_monitor_receive_device(monitor_);
            if (device == nullptr) {
                if (errno == 0 || errno == EAGAIN || errno == EWOULDBLOCK) break;
                pollfd waiting{monitorFd_, POLLIN, 0};
                if (::poll(&waiting, 1, 0) <= 0) break;
                ++dropped;
                continue;
            }
            auto event =
                hidraw::MapUdevEvent(udev_device_get_action(device), PathOfEvent(device).c_str());
            udev_device_unref(device);
            if (event) events.push_back(std::move(*event));
        }
        return events;
    }

  private:
    struct Listed {
        std::string path;     // physical path
        std::string node;     // /dev/hidrawN
        std::string syspath;  // the hidraw device in sysfs, under its HID instance
    };

    // Every hidraw device with a node, in the order of the node numbers, and each remembered by
    // its sysfs path for its removal, when its parents can no longer be read.
    std::vector<Listed> List() {
        std::vector<Listed> devices;
        std::lock_guard lock(mutex_);
        if (udev_ == nullptr) return devices;
        ForEachHidrawNode(udev_, [&](udev_device* device, const char* node) {
            const char* syspath = udev_device_get_syspath(device);
            devices.push_back({PhysicalPathOf(device), node, syspath != nullptr ? syspath : ""});
            known_[devices.back().syspath] = devices.back().path;
        });
        listed_ = devices;
        std::vector<std::string> nodes;
        for (const Listed& device : devices) nodes.push_back(device.node);
        hidraw::SortByDeviceNumber(nodes);
        std::vector<Listed> sorted;
        for (const std::string& node : nodes) {
            for (const Listed& device : devices) {
                if (device.node == node) sorted.push_back(device);
            }
        }
        return sorted;
    }

    // The node of a physical path as the devices are now; a node path stays as it is. An unknown
    // name gives itself, which then opens nothing. Connecting asks for the same device's node
    // several times in a row, and a listing reads every hidraw device's parents, so the node the
    // last listing found is taken while its device number still leads to the same sysfs device;
    // a replug makes a new HID instance there, and then the devices are listed again.
    std::string NodeOf(const std::string& name) {
        if (name.rfind(hidraw::kPhysicalPathPrefix, 0) != 0) return name;
        if (std::string node = ListedNodeStillThere(name); !node.empty()) return node;
        for (const Listed& device : List()) {
            if (EqualsIgnoreCase(device.path, name)) return device.node;
        }
        return name;
    }

    std::string ListedNodeStillThere(const std::string& name) {
        std::lock_guard lock(mutex_);
        if (udev_ == nullptr) return {};
        const auto it = std::find_if(listed_.begin(), listed_.end(), [&](const Listed& device) {
            return EqualsIgnoreCase(device.path, name);
        });
        if (it == listed_.end()) return {};
        struct stat status {};
        if (::stat(it->node.c_str(), &status) != 0 || !S_ISCHR(status.st_mode)) return {};
        udev_device* device = udev_device_new_from_devnum(udev_, 'c', status.st_rdev);
        if (device == nullptr) return {};
        const char* syspath = udev_device_get_syspath(device);
        const bool same = syspath != nullptr && it->syspath == syspath;
        udev_device_unref(device);
        return same ? it->node : std::string();
    }

    // Called with mutex_ held.
    std::string PathOfEvent(udev_device* device) {
        const char* syspath = udev_device_get_syspath(device);
        const char* action = udev_device_get_action(device);
        const std::string key = syspath != nullptr ? syspath : "";
        if (action != nullptr && std::strcmp(action, "remove") == 0) {
            auto it = known_.find(key);
            if (it == known_.end()) {
                const char* node = udev_device_get_devnode(device);
                return node != nullptr ? node : "";
            }
            std::string path = it->second;
            known_.erase(it);
            return path;
        }
        // udev sends an arrival after its rules ran, when the device may be gone again and its
        // parents unreadable: a device listed before keeps the path it was listed under.
        if (auto it = known_.find(key); it != known_.end()) return it->second;
        std::string path = PhysicalPathOf(device);
        if (!key.empty() && path.rfind(hidraw::kPhysicalPathPrefix, 0) == 0) known_[key] = path;
        return path;
    }

    NodeInfo Describe(dev_t number) {
        NodeInfo info;
        std::lock_guard lock(mutex_);
        if (udev_ == nullptr) return info;
        udev_device* device = udev_device_new_from_devnum(udev_, 'c', number);
        if (device == nullptr) return info;
        info.known = true;
        const char* subsystem = udev_device_get_subsystem(device);
        info.hidraw = subsystem != nullptr && std::strcmp(subsystem, "hidraw") == 0;
        if (info.hidraw) {
            // Parents belong to the child and go with its unref.
            udev_device* hid =
                udev_device_get_parent_with_subsystem_devtype(device, "hid", nullptr);
            udev_device* usb =
                udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device");
            const char* hidId =
                hid != nullptr ? udev_device_get_property_value(hid, "HID_ID") : nullptr;
            const char* bcd =
                usb != nullptr ? udev_device_get_sysattr_value(usb, "bcdDevice") : nullptr;
            info.attributes = hidraw::AttributesFromUdev(hidId, bcd);
            if (bcd != nullptr) info.version = hidraw::ParseBcdDevice(bcd).value_or(0);
        }
        udev_device_unref(device);
        return info;
    }

    // Fallback when udev has no HID_ID: the ioctl, for whoever may open the node at all.
    static std::optional<Attributes> AttributesFromOpenedNode(const std::string& path,
                                                              uint16_t version) {
        for (const int mode : {O_RDONLY, O_WRONLY}) {
            const int fd = ::open(path.c_str(), mode | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) continue;
            auto attributes = AttributesFromNode(fd, version);
            ::close(fd);
            return attributes;
        }
        return std::nullopt;
    }

    std::mutex mutex_;  // libudev objects are not to be used from two threads at once
    udev* udev_ = nullptr;
    udev_monitor* monitor_ = nullptr;
    int monitorFd_ = -1;
    std::map<std::string, std::string> known_;  // sysfs path -> physical path
    std::vector<Listed> listed_;                // as the last listing found them
};

}  // namespace

std::shared_ptr<Handle> AdoptHidrawDescriptor(int fd, bool numberedReports,
                                              std::optional<Attributes> attributes) {
    if (fd < 0) return nullptr;
    const int cancelFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (cancelFd < 0) {
        ::close(fd);
        return nullptr;
    }
    return std::make_shared<DescriptorHandle>(fd, cancelFd, numberedReports, attributes);
}

std::unique_ptr<Bus> CreateHidrawBus() {
    return std::make_unique<HidrawBus>();
}

}  // namespace hid
