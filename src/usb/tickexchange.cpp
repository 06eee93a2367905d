#include "usb/tickexchange.h"

#include "usb/usblink.h"

namespace usb {

void TickExchange::Start(Pushes pushes) {
    poll_.emplace(link_);
    pushes_ = std::move(pushes);
    writes_.clear();
    nextWrite_ = 0;
    reportOpen_ = false;
    running_ = true;
}

void TickExchange::Advance() {
    if (!running_ || advancing_) return;
    advancing_ = true;
    while (running_) {
        if (reportOpen_) {
            if (!link_.CheckReport()) break;
            reportOpen_ = false;
            link_.EndReport();
        }
        const std::optional<velmora::Write> next = NextReport();
        if (!next) {
            running_ = false;
            break;
        }
        reportOpen_ = link_.BeginReport(next->command, next->address, next->data);
        // A write stuck in the kernel refuses every later report of the tick too: its one box
        // is enough, and the tick ends here.
        if (!reportOpen_ && link_.WriteBusy() == 1) running_ = false;
    }
    advancing_ = false;
}

void TickExchange::Abort() {
    if (reportOpen_) {
        reportOpen_ = false;
        link_.EndReport();
    }
    poll_.reset();
    writes_.clear();
    running_ = false;
}

std::optional<velmora::Write> TickExchange::NextReport() {
    // Without a connection a step sends nothing, and the sequence goes on as if it had: the
    // pushes still bring their copies up to date.
    const auto connected = [this] { return link_.Connected() == 1; };
    if (poll_) {
        while (const std::optional<uint32_t> code = poll_->Next()) {
            if (connected()) return velmora::Write{true, *code, 0};
        }
        poll_.reset();
        writes_ = pushes_ ? pushes_() : velmora::Writes{};
        nextWrite_ = 0;
    }
    while (nextWrite_ < writes_.size()) {
        const velmora::Write& w = writes_[nextWrite_++];
        if (connected()) return w;
    }
    return std::nullopt;
}

}  // namespace usb
