// Keeps the state the link's threads share and takes the link down. Handles pass between threads
// as shared pointers under a slot's lock, and status words are atomics. Shutdown has to wake and
// cancel both workers before it joins them.
#define TRACE_FILE "src/usb"

#include "usb/usblink.h"

#include "core/trace.h"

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
    // The old handle leaves through the parameter, so its last reference is never dropped under
    // the lock.
    handle_.swap(handle);
    return handle;
}

UsbLink::UsbLink(hid::Bus& bus, Ui& ui) : bus_(bus), ui_(ui) {
    ResetIdentity();
}

int32_t UsbLink::StatusWord(size_t index) const {
    return index < statusTable_.size() ? statusTable_[index].load(std::memory_order_acquire) : 0;
}

std::array<int32_t, kStatusWords> UsbLink::StatusTable() const {
    std::array<int32_t, kStatusWords> words{};
    // Loaded one by one: a reply stored meanwhile may show in later words only.
    for (size_t i = 0; i < words.size(); ++i) words[i] = StatusWord(i);
    return words;
}

void UsbLink::ResetIdentity() {
    chipId_.store(0, memory_order_release);
    for (auto& word : statusTable_) word.store(0, memory_order_release);
}

void UsbLink::Box(const std::string& text, bool warningIcon) {
    if (quiet_) {
        TRACE("no box: %s\n", text.c_str());
        return;
    }
    ui_.MessageBox(text, warningIcon);
}

UsbLink::~UsbLink() {
    Shutdown();
}

void UsbLink::Shutdown() {
    // Set before the events stop, so a woken worker sees Stopping and returns; a second call ends
    // here.
    if (stop_.exchange(true, memory_order_acq_rel)) return;
    readEvent_.Stop();
    writeEvent_.Stop();
    answerEvent_.Stop();
    if (auto h = readHandle_.Load()) h->Cancel();
    if (auto h = writeHandle_.Load()) h->Cancel();
    {
        std::lock_guard<std::mutex> lock(writeMutex_);
        // The slot may already be empty or hold another handle, so the write under way is
        // cancelled through its own reference.
        if (activeWrite_) activeWrite_->Cancel();
        pendingWrite_.reset();
    }
    if (writeThread_.joinable()) writeThread_.join();
    if (readThread_.joinable()) readThread_.join();
}

}  // namespace usb
