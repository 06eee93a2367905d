#include "usb/tickexchange.h"

#include <utility>

#include "usb/usblink.h"

namespace usb {
namespace {

// Their answers decide what follows: the chip identifier whether the filter words are fetched and
// the pushes sent whole, the change mask which filter words are fetched.
constexpr uint32_t kChipIdCommand = 0;
constexpr uint32_t kChangeMaskCommand = 7;

bool Decides(const velmora::Write& w) {
    return w.command && (w.address == kChipIdCommand || w.address == kChangeMaskCommand);
}

}  // namespace

void TickExchange::Start(Pushes pushes) {
    poll_.emplace(link_);
    pushes_ = std::move(pushes);
    writes_.clear();
    nextWrite_ = 0;
    reportOpen_ = false;
    queued_.clear();
    ranToEnd_ = false;
    unanswered_ = false;
    running_ = true;
}

void TickExchange::Advance() {
    if (!running_ || advancing_) return;
    advancing_ = true;
    while (running_) {
        if (reportOpen_) {
            if (!link_.AdvanceReportWait()) break;
            if (!link_.ReportAnswered()) unanswered_ = true;
            reportOpen_ = false;
            link_.EndReport();
            if (!queued_.empty() && link_.TakeNextReport()) {
                open_ = queued_.front();
                queued_.pop_front();
                reportOpen_ = true;
                continue;
            }
        }
        std::optional<velmora::Write> next;
        if (!queued_.empty()) {
            next = queued_.front();
            queued_.pop_front();
        } else {
            next = NextReport();
        }
        if (!next) {
            ranToEnd_ = true;
            running_ = false;
            break;
        }
        open_ = *next;
        reportOpen_ = link_.BeginReport(next->command, next->address, next->data);
        if (reportOpen_) {
            LookAhead();
            continue;
        }
        unanswered_ = true;
        if (link_.WriteBusy() == 1) {
            // A write stuck in the kernel refuses every later report of the tick too: its one box
            // is enough, and the tick ends here.
            running_ = false;
        }
    }
    advancing_ = false;
}

void TickExchange::LookAhead() {
    // The link's queue was emptied when the tick sent the first of these itself.
    for (const velmora::Write& w : queued_) link_.QueueNextReport(w.command, w.address, w.data);
    while (!Decides(queued_.empty() ? open_ : queued_.back())) {
        const std::optional<velmora::Write> next = NextReport();
        if (!next) break;
        queued_.push_back(*next);
        link_.QueueNextReport(next->command, next->address, next->data);
    }
}

void TickExchange::Abort() {
    if (reportOpen_) {
        reportOpen_ = false;
        link_.EndReport();
    }
    // Nothing more goes out; reports the link has sent already are closed as the open one was.
    if (!queued_.empty()) {
        while (link_.TakeNextReport()) link_.EndReport();
    }
    queued_.clear();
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
