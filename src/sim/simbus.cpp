/*
 * Keeps an ordered list of simulated devices by path and reports their coming and going through an
 * event queue paired with an eventfd. Plugging and unplugging change the list and post the event
 * under one mutex, so a reader woken by the descriptor finds the matching list. Each device may
 * also have an empty file in a private temporary folder, whose path serves as its lock path.
 */
#include "sim/simbus.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace sim {

SimBus::SimBus() : eventFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/velmora-simbus-XXXXXX";
    // mkdtemp fills in the pattern in place. When it fails, folder_ stays empty and devices are
    // plugged without node files.
    if (mkdtemp(pattern.data()) != nullptr) folder_ = pattern;
}

// Takes no lock, so no other thread may still be using the bus. The node files go first because
// rmdir removes only an empty folder.
SimBus::~SimBus() {
    for (Entry& entry : entries_) {
        entry.device->Unplug();
        if (entry.node >= 0) unlink(NodePath(entry.node).c_str());
    }
    if (!folder_.empty()) rmdir(folder_.c_str());
    if (eventFd_ >= 0) close(eventFd_);
}

bool SimBus::Plug(const std::string& path, std::shared_ptr<SimDevice> device) {
    return PlugAt(static_cast<size_t>(-1), path, std::move(device));
}

bool SimBus::PlugAt(size_t position, const std::string& path, std::shared_ptr<SimDevice> device) {
    if (!device) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    const bool taken = std::any_of(entries_.begin(), entries_.end(),
                                   [&](const Entry& e) { return e.path == path; });
    // The path is tested first, so a duplicate never reaches TryPlug and leaves the device
    // untouched.
    if (taken || !device->TryPlug()) return false;
    // Positions past the end append: with three entries, 7 becomes 3, as does the largest size_t
    // that Plug passes.
    position = std::min(position, entries_.size());
    Entry entry{path, std::move(device)};
    if (!folder_.empty()) {
        const int node = FreeNodeLocked();
        // Only the file's existence matters here, so the descriptor is closed at once. If creation
        // fails, the device is still plugged.
        const int fd = open(NodePath(node).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            close(fd);
            entry.node = node;
        }
    }
    entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(position), std::move(entry));
    PostLocked(hid::kDeviceArrival, path);
    return true;
}

bool SimBus::Unplug(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const Entry& e) { return e.path == path; });
    if (it == entries_.end()) return false;
    it->device->Unplug();
    // As the kernel removes a node: a program that holds its lock keeps it on a file that is gone.
    if (it->node >= 0) unlink(NodePath(it->node).c_str());
    entries_.erase(it);
    PostLocked(hid::kDeviceRemoveComplete, path);
    return true;
}

std::vector<std::string> SimBus::Enumerate() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> paths;
    paths.reserve(entries_.size());
    for (const Entry& entry : entries_) paths.push_back(entry.path);
    return paths;
}

std::shared_ptr<hid::Handle> SimBus::Open(const std::string& path, hid::Access access) {
    std::shared_ptr<SimDevice> device;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = std::find_if(entries_.begin(), entries_.end(),
                               [&](const Entry& e) { return e.path == path; });
        if (it == entries_.end()) return nullptr;
        // The copied pointer keeps the device alive if Unplug erases the entry once the mutex is
        // released.
        device = it->device;
    }
    return SimDevice::Open(device, access);
}

int SimBus::NotificationFd() {
    return eventFd_;
}

std::vector<hid::DeviceEvent> SimBus::TakeEvents() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<hid::DeviceEvent> events;
    events.swap(events_);
    uint64_t count = 0;
    if (eventFd_ >= 0) {
        // One read returns the whole count and resets it to zero, so the descriptor stops polling
        // readable; being non-blocking, it returns at once when nothing was posted.
        [[maybe_unused]] const ssize_t n = read(eventFd_, &count, sizeof count);
    }
    return events;
}

std::string SimBus::LockPathFor(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const Entry& e) { return e.path == path; });
    if (it == entries_.end() || it->node < 0) return {};
    return NodePath(it->node);
}

// Gives the lowest number not in use, so with nodes 0 and 2 taken the next is 1. The caller holds
// mutex_.
int SimBus::FreeNodeLocked() const {
    for (int node = 0;; ++node) {
        if (std::none_of(entries_.begin(), entries_.end(),
                         [&](const Entry& e) { return e.node == node; }))
            return node;
    }
}

std::string SimBus::NodePath(int node) const {
    return folder_ + "/hidraw" + std::to_string(node);
}

// The caller holds mutex_, which keeps queue and counter in step. Events queue even without a
// descriptor.
void SimBus::PostLocked(uint32_t type, const std::string& path) {
    events_.push_back(hid::DeviceEvent{type, path});
    if (eventFd_ >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(eventFd_, &one, sizeof one);
    }
}

std::shared_ptr<SimDevice> MakeKeyboard() {
    return std::make_shared<SimDevice>(hid::Attributes{0x1234, 0x0001, 0x0100});
}

std::shared_ptr<SimDevice> MakeMouse() {
    return std::make_shared<SimDevice>(hid::Attributes{0x1234, 0x0002, 0x0100});
}

}  // namespace sim
