// The link's discovery and connection: finding the processor among the HID interfaces, opening
// it, and following its removal and return.
#define TRACE_FILE "src/usb"

#include <algorithm>
#include <cctype>
#include <new>
#include <system_error>
#include <utility>

#include "core/trace.h"
#include "usb/usblink.h"

namespace usb {
namespace {

using std::memory_order_acquire;
using std::memory_order_release;

bool EqualsIgnoreCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

void UsbLink::OpenDevice() {
    readEvent_.Reset();
    writeEvent_.Reset();
    // Changes from before the first look are not ours to see: the search finds what they left.
    // Taken before it, so that a processor plugged in meanwhile still arrives.
    if (!watching_) bus_.TakeEvents();
    if (connected_.load(memory_order_acquire) == 1 || ConnectDevice() == 0) {
        Box("Can not Open device!!!", false);
    } else {
        StartWorkers();
    }
    // Whatever the search found: a processor plugged in later is taken when it arrives.
    if (!watching_) {
        watching_ = true;
        ui_.RegisterDeviceNotifications();
    }
}

void UsbLink::StartWorkers() {
    // A thread started after Shutdown would outlive the state it touches.
    if (Stopping()) return;
    // The link goes on without a thread that cannot be created: it then reads no answers, or its
    // sends fail at once.
    try {
        if (!writeThread_.joinable()) writeThread_ = std::thread([this] { ReportWriteThread(); });
    } catch (const std::system_error&) {
    }
    try {
        if (!readThread_.joinable()) readThread_ = std::thread([this] { ReportReadThread(); });
    } catch (const std::system_error&) {
    }
}

int UsbLink::ConnectDevice() {
    // Closed already whenever this runs; cancelling again is harmless and keeps a stray handle
    // from blocking a worker.
    if (auto h = readHandle_.Exchange(nullptr)) h->Cancel();
    if (auto h = writeHandle_.Exchange(nullptr)) h->Cancel();

    TRACE("looking for HID Device...\r\n");
    const Search search = FindProcessor();
    if (search == Search::OutOfMemory) return 0;
    if (search == Search::Found) TakeFound();

    if (connected_.load(memory_order_acquire) == 1) {
        TRACE("Found device.\n");
        return 1;
    }
    TRACE("open Error\n");
    return 0;
}

bool UsbLink::FindDevice() {
    return FindProcessor() == Search::Found;
}

UsbLink::Search UsbLink::FindProcessor() {
    lockPath_.clear();
    // The path of the processor last taken stays known for its return.
    const std::string before = devicePath_;
    for (const std::string& path : bus_.Enumerate()) {
        if (!RememberPath(path)) {
            Box("memory Error!", false);
            return Search::OutOfMemory;
        }
        if (IsProcessor(devicePath_)) return Search::Found;
    }
    devicePath_ = before;
    return Search::NotFound;
}

void UsbLink::TakeFound() {
    // Closed already whenever this runs; cancelling again is harmless and keeps a stray handle
    // from blocking a worker.
    if (auto h = readHandle_.Exchange(nullptr)) h->Cancel();
    if (auto h = writeHandle_.Exchange(nullptr)) h->Cancel();
    // Connected before the opens: a device whose opens fail still counts as taken.
    connected_.store(1, memory_order_release);
    ++connections_;
    TRACE("Found my device.\n");
    OpenHandles();
}

DeviceLock UsbLink::LockDevice(std::chrono::milliseconds patience) {
    // Asking the bus may ask udev: once a connection, not once a tick.
    if (lockPath_.empty()) lockPath_ = bus_.LockPathFor(devicePath_);
    DeviceLock lock = DeviceLock::Acquire(lockPath_, patience);
    if (lock.Status() == LockStatus::Failed) lockPath_.clear();
    return lock;
}

bool UsbLink::RememberPath(const std::string& path) {
    // The path is copied through a buffer of its own size, and that allocation may fail.
    std::unique_ptr<char[]> detail(new (std::nothrow) char[path.size() + 1]);
    if (!detail) return false;
    std::copy(path.begin(), path.end(), detail.get());
    detail[path.size()] = '\0';
    devicePath_.assign(detail.get(), path.size());
    return true;
}

bool UsbLink::IsProcessor(const std::string& path) {
    std::shared_ptr<hid::Handle> probe = bus_.Open(path, hid::Access::Attributes);
    if (!probe) return false;
    hid::Attributes attributes;
    if (!probe->GetAttributes(attributes)) return false;
    TRACE("ID:%X,%X,%X\n", static_cast<unsigned>(attributes.vendorId),
          static_cast<unsigned>(attributes.productId),
          static_cast<unsigned>(attributes.versionNumber));
    return IsAcceptedDevice(attributes.vendorId, attributes.productId);
}

void UsbLink::OpenHandles() {
    std::shared_ptr<hid::Handle> reader = bus_.Open(devicePath_, hid::Access::Read);
    TRACE(reader ? "open ok\n" : "open error\n");
    readHandle_.Store(std::move(reader));
    std::shared_ptr<hid::Handle> writer = bus_.Open(devicePath_, hid::Access::Write);
    TRACE(writer ? "open ok\n" : "open error\n");
    writeHandle_.Store(std::move(writer));
    writeBusy_.store(0, memory_order_release);
    // A write stuck on the handles before is no longer ours to tell of.
    busyBoxArmed_.store(true, memory_order_release);
    // Only after both opens, so that the reader wakes to the new handles.
    readEvent_.Set();
}

void UsbLink::CloseDevice() {
    // Connected first: the reader, woken by the cancelled read, must find it at 0 and sleep.
    connected_.store(0, memory_order_release);
    if (auto h = readHandle_.Exchange(nullptr)) h->Cancel();
    if (auto h = writeHandle_.Exchange(nullptr)) h->Cancel();
}

bool UsbLink::OnDeviceChange(uint32_t eventType, const DeviceBroadcast* data) {
    // Any change, also of another device, makes the next tick identify the processor again. That
    // alone makes it no new processor: Connections() tells that.
    ResetIdentity();
    // The processor may have come back under another node, or another device taken its old one.
    lockPath_.clear();

    const bool interface = data != nullptr && data->deviceType == kDevTypDeviceInterface;
    const bool ours = interface && EqualsIgnoreCase(data->name, devicePath_);
    const bool connected = connected_.load(memory_order_acquire) == 1;
    if (eventType == hid::kDeviceArrival) {
        if (!interface) return true;
        // One processor at a time: what arrives meanwhile is looked at again when it is removed.
        if (connected) {
            arrivalPassedOver_ = true;
            return true;
        }
        return TakeArrival(data->name, ours);
    }
    if (eventType == hid::kDeviceRemoveComplete) {
        if (ours && connected) {
            CloseDevice();
            TRACE("device plug out\n");
            if (std::exchange(arrivalPassedOver_, false)) return TakeListed();
        }
        return true;
    }
    return true;
}

bool UsbLink::TakeArrival(const std::string& path, bool ours) {
    if (IsProcessor(path)) return TakeAt(path);
    // Ours back, but not to be identified: said as at the start. Anything else that is not a
    // processor is none of the link's business.
    if (!ours) return true;
    Box("Can not Open device!!!", false);
    return false;
}

bool UsbLink::TakeListed() {
    const std::vector<std::string> listed = bus_.Enumerate();
    const auto back = std::find_if(listed.begin(), listed.end(), [this](const std::string& p) {
        return EqualsIgnoreCase(p, devicePath_);
    });
    if (back != listed.end() && IsProcessor(*back)) return TakeAt(*back);
    for (auto it = listed.begin(); it != listed.end(); ++it) {
        if (it != back && IsProcessor(*it)) return TakeAt(*it);
    }
    if (back == listed.end()) return true;
    Box("Can not Open device!!!", false);
    return false;
}

bool UsbLink::TakeAt(const std::string& path) {
    TRACE("device plug in\n");
    if (!RememberPath(path)) {
        Box("memory Error!", false);
        return false;
    }
    TakeFound();
    TRACE("Found device.\n");
    StartWorkers();
    return true;
}

}  // namespace usb
