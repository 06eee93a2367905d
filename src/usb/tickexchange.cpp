#include "usb/tickexchange.h"

#include <utility>

#include "usb/usblink.h"

namespace usb {
namespace {

// Its answer says which filter words the poll fetches next.
constexpr uint32_t kChangeMaskCommand = 7;

}  // namespace

void TickExchange::Start(Pushes pushes) {
    poll_.emplace(link_);
    pushes_ = std::move(pushes);
    writes_.clear();
    nextWrite_ = 0;
    reportOpen_ = false;
    queued_.reset();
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
            if (queued_ && link_.TakeNextReport()) {
                open_ = *std::exchange(queued_, std::nullopt);
                reportOpen_ = true;
                LookAhead();
                continue;
            }
        }
        const std::optional<velmora::Write> next =
            queued_ ? std::exchange(queued_, std::nullopt) : NextReport();
        if (!next) {
            running_ = false;
            break;
        }
        open_ = *next;
        reportOpen_ = link_.BeginReport(next->command, next->address, next->data);
        if (reportOpen_) LookAhead();
    }
    advancing_ = false;
}

void TickExchange::LookAhead() {
    if (open_.command && open_.address == kChangeMaskCommand) return;
    queued_ = NextReport();
    if (queued_) link_.QueueNextReport(queued_->command, queued_->address, queued_->data);
}

void TickExchange::Abort() {
    if (reportOpen_) {
        reportOpen_ = false;
        link_.EndReport();
    }
    // Nothing more goes out; a report the link has sent already is closed as the open one was.
    if (queued_ && link_.TakeNextReport()) link_.EndReport();
    queued_.reset();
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
