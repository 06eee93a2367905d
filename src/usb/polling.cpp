// The link's polling: register writes and commands, and the device part of the tick.
#include "usb/usblink.h"

namespace usb {

using std::memory_order_acq_rel;
using std::memory_order_acquire;

void UsbLink::WriteRegister(uint32_t address, uint32_t data) {
    if (connected_.load(memory_order_acquire) == 1) SendReport(false, address, data);
}

void UsbLink::SendCommand(uint32_t code) {
    if (connected_.load(memory_order_acquire) == 1) SendReport(true, code, 0);
}

void UsbLink::PollStatus() {
    constexpr uint32_t kFirstFilter = 8;
    constexpr uint32_t kLastFilter = 23;
    if (chipId_.load(memory_order_acquire) == 0) {
        SendCommand(0);
        SendCommand(1);
        // The reply to command 0 arrived during the first wait.
        if (chipId_.load(memory_order_acquire) != 0) {
            for (uint32_t j = kFirstFilter; j <= kLastFilter; ++j) SendCommand(j);
        }
        return;
    }
    SendCommand(7);
    for (uint32_t j = kFirstFilter; j <= kLastFilter; ++j) {
        const auto bit = static_cast<int32_t>(1u << j);
        // Read afresh for each word; cleared by one atomic AND, so that a mask the reader stores
        // at the same moment is not overwritten by a stale copy.
        if (statusTable_[7].load(memory_order_acquire) & bit) {
            statusTable_[7].fetch_and(~bit, memory_order_acq_rel);
            SendCommand(j);
        }
    }
}

}  // namespace usb
