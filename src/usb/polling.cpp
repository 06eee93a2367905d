// The link's polling: register writes and commands, and the device part of the tick.
#include "usb/statuspoll.h"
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
    StatusPoll poll(*this);
    while (const std::optional<uint32_t> code = poll.Next()) SendCommand(*code);
}

bool UsbLink::TakeChangeFlag(uint32_t word) {
    if (word >= static_cast<uint32_t>(kStatusWords)) return false;
    const auto bit = static_cast<int32_t>(1u << word);
    // Cleared by one atomic AND, so that a mask the reader stores at the same moment is not
    // overwritten by a stale copy.
    if ((statusTable_[7].load(memory_order_acquire) & bit) == 0) return false;
    statusTable_[7].fetch_and(~bit, memory_order_acq_rel);
    return true;
}

}  // namespace usb
