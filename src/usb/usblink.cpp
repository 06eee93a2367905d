#define TRACE_FILE "src/usb"

#include "usb/usblink.h"

namespace usb {

using std::memory_order_acq_rel;
using std::memory_order_release;

std::shared_ptr<hid::Handle> HandleSlot::Load() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return handle_;
}

void HandleSlot::Store(std::shared_ptr<hid::Handle> handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    handle_ = std::move(handle);
}

std::shared_ptr<hid::Handle> HandleSlot::Exchange(std::shared_ptr<hid::Handle> handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    handle_.swap(handle);
    return handle;
}

UsbLink::UsbLink(hid::Bus& bus, Ui& ui) : bus_(bus), ui_(ui) {
    for (auto& word : StatusTable) word.store(0, memory_order_release);
}

UsbLink::~UsbLink() {
    Shutdown();
}

void UsbLink::Shutdown() {
    if (stop_.exchange(true, memory_order_acq_rel)) return;
    ReadEvent.Stop();
    WriteEvent.Stop();
    answerEvent_.Stop();
    if (auto h = ReadHandle.Load()) h->Cancel();
    if (auto h = WriteHandle.Load()) h->Cancel();
    {
        std::lock_guard<std::mutex> lock(writeMutex_);
        if (activeWrite_) activeWrite_->Cancel();
        pendingWrite_.reset();
    }
    if (writeThread_.joinable()) writeThread_.join();
    if (readThread_.joinable()) readThread_.join();
}

}  // namespace usb
