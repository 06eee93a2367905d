// The device part of the polling tick as a sequence of commands, each chosen once the exchange
// before it has ended: while ChipId is 0, commands 0 and 1, then 8..23 if the chip identifier
// came; otherwise command 7, then each filter word that the change mask flags.
#pragma once

#include <cstdint>
#include <optional>

namespace usb {

class UsbLink;

class StatusPoll {
  public:
    // The poll identifies the processor when its ChipId is 0 now.
    explicit StatusPoll(UsbLink& link);
    // The next command to send; nothing once the poll is complete. A flagged word's bit is cleared
    // as its command is handed out.
    std::optional<uint32_t> Next();
    // Whether it began with command 0.
    bool Identifies() const { return identifies_; }

  private:
    enum class Step { ChipId, FirmwareVersion, Filters, ChangeMask, ChangedFilters, Done };

    UsbLink& link_;
    Step step_;
    bool identifies_;
    uint32_t word_;
};

}  // namespace usb
