// Simulated HID bus for tests and the demo: interfaces are plugged and unplugged from any thread,
// enumerated in plug order (or at a chosen position), and each plug or unplug queues an arrival or
// removal notification behind an eventfd. Each plugged interface has a real lock file, numbered as
// the kernel numbers hidraw nodes (the lowest number free when it is plugged in), in a folder of
// the bus's own, so that the panel and velmoractl lock it as they lock a node.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hid/hidbus.h"
#include "sim/simdevice.h"

namespace sim {

class SimBus : public hid::Bus {
  public:
    SimBus();
    ~SimBus() override;
    SimBus(const SimBus&) = delete;
    SimBus& operator=(const SimBus&) = delete;

    // False when the path is taken or the device is plugged in already.
    bool Plug(const std::string& path, std::shared_ptr<SimDevice> device);
    // Inserts at `position` of the enumeration order (clamped to the end).
    bool PlugAt(size_t position, const std::string& path, std::shared_ptr<SimDevice> device);
    // Blocked Read and Write calls of the device's handles return Gone, and so do later calls.
    bool Unplug(const std::string& path);

    std::vector<std::string> Enumerate() override;
    std::shared_ptr<hid::Handle> Open(const std::string& path, hid::Access access) override;
    int NotificationFd() override;
    std::vector<hid::DeviceEvent> TakeEvents() override;
    std::string LockPathFor(const std::string& path) override;

  private:
    struct Entry {
        std::string path;
        std::shared_ptr<SimDevice> device;
        int node = -1;  // number of its lock file
    };
    void PostLocked(uint32_t type, const std::string& path);
    int FreeNodeLocked() const;
    std::string NodePath(int node) const;

    std::string folder_;  // empty when it could not be made: then nothing has a lock file
    std::mutex mutex_;
    std::vector<Entry> entries_;
    std::vector<hid::DeviceEvent> events_;
    int eventFd_ = -1;
};

// Devices that are not processors, for enumeration tests: they never answer, and their product
// identifiers (0x0001, 0x0002) are never accepted whatever the configured vendor identifiers.
std::shared_ptr<SimDevice> MakeKeyboard();
std::shared_ptr<SimDevice> MakeMouse();

}  // namespace sim
