#include "usb/statuspoll.h"

#include "usb/statuswords.h"
#include "usb/usblink.h"

namespace usb {

StatusPoll::StatusPoll(UsbLink& link)
    : link_(link),
      step_(link.ChipId() == 0 ? Step::ChipId : Step::ChangeMask),
      identifies_(step_ == Step::ChipId),
      word_(kFirstFilterWord) {}

std::optional<uint32_t> StatusPoll::Next() {
    switch (step_) {
        case Step::ChipId:
            step_ = Step::FirmwareVersion;
            return 0;
        case Step::FirmwareVersion:
            step_ = Step::Filters;
            return 1;
        case Step::Filters:
            // The reply to command 0 arrived during the first wait; looked at once, before the
            // first filter word.
            if ((word_ == kFirstFilterWord && link_.ChipId() == 0) || word_ > kLastFilterWord)
                break;
            return word_++;
        case Step::ChangeMask:
            step_ = Step::ChangedFilters;
            return kChangeMaskWord;
        case Step::ChangedFilters:
            // Looked at afresh for each word: a reply may have flagged more meanwhile.
            while (word_ <= kLastFilterWord) {
                const uint32_t word = word_++;
                if (link_.TakeChangeFlag(word)) return word;
            }
            break;
        case Step::Done:
            break;
    }
    step_ = Step::Done;
    return std::nullopt;
}

}  // namespace usb
