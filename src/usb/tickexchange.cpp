#include "usb/tickexchange.h"

#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "usb/statuspoll.h"
#include "usb/usblink.h"

namespace usb {

// The tick's sequence: the status poll's commands, then the writes. Asked for its next report by
// whichever thread saw the exchange before it end (the link's, or the tick's once the chain has
// stopped), never by two at once for the same exchange; the lock keeps the writes, which the
// tick's thread hands over meanwhile, apart from those asks. Free of the window, so the link's
// threads may run it.
class TickExchange::Plan : public ReportChain {
  public:
    Plan(UsbLink& link, Poll poll)
        : link_(link),
          poll_(link),
          settled_(!poll_.Identifies()),
          pollOpen_(poll == Poll::Status || poll_.Identifies()) {}

    std::optional<Next> NextReport() override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopped_) return std::nullopt;
        // Without a connection a step sends nothing, and the sequence goes on as if it had: the
        // pushes still bring their copies up to date.
        const auto connected = [this] { return link_.Connected() == 1; };
        if (pollOpen_) {
            while (const std::optional<uint32_t> code = poll_.Next()) {
                // Asked again after command 0: its answer, or its time, has come.
                if (polled_++ > 0) settled_ = true;
                if (connected()) {
                    handedOut_.push_back(kPollCommand);
                    return Next{{kCommandFlag | *code, 0}, WantsWritesLocked()};
                }
            }
            pollOpen_ = false;
            settled_ = true;
        }
        if (!writes_) return std::nullopt;  // the tick's thread hands them over, then goes on
        while (nextWrite_ < writes_->size()) {
            const velmora::Write& w = (*writes_)[nextWrite_++];
            if (connected()) {
                handedOut_.push_back(static_cast<int>(nextWrite_ - 1));
                return Next{{w.command ? kCommandFlag | w.address : w.address, w.data}};
            }
        }
        finished_ = true;
        return std::nullopt;
    }

    bool WantsWrites() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return WantsWritesLocked();
    }
    // Hands out no report from now on, and asks for no writes.
    void Stop() {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
    }
    void GiveWrites(velmora::Writes writes) {
        std::lock_guard<std::mutex> lock(mutex_);
        writes_ = std::move(writes);
    }
    bool Finished() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return finished_;
    }
    // The write the report handed out first of those not yet settled carries; kPollCommand for
    // one of the poll's commands, nothing when none is left. Reports end in the order they were
    // handed out, whichever thread sent them.
    std::optional<int> TakeHandedOut() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (handedOut_.empty()) return std::nullopt;
        const int write = handedOut_.front();
        handedOut_.pop_front();
        return write;
    }

    static constexpr int kPollCommand = -1;

  private:
    bool WantsWritesLocked() const { return settled_ && !writes_ && !stopped_; }

    UsbLink& link_;
    mutable std::mutex mutex_;
    StatusPoll poll_;
    bool settled_;    // whether the processor is identified is known
    int polled_ = 0;  // commands the poll has handed out
    bool pollOpen_;
    bool stopped_ = false;
    std::optional<velmora::Writes> writes_;
    size_t nextWrite_ = 0;
    bool finished_ = false;
    std::deque<int> handedOut_;
};

void TickExchange::Start(Pushes pushes, Poll poll) {
    plan_ = std::make_shared<Plan>(link_, poll);
    pushes_ = std::move(pushes);
    reportOpen_ = false;
    ranToEnd_ = false;
    unanswered_ = false;
    running_ = true;
    stopping_ = false;
    deliveries_.clear();
}

velmora::Delivery TickExchange::Ended() const {
    if (link_.ReportAnswered()) return velmora::Delivery::Answered;
    return link_.ReportNotWritten() ? velmora::Delivery::NotSent : velmora::Delivery::Unanswered;
}

void TickExchange::Record(velmora::Delivery delivery) {
    const std::optional<int> write = plan_ ? plan_->TakeHandedOut() : std::nullopt;
    if (!write || *write == Plan::kPollCommand) return;
    const auto i = static_cast<size_t>(*write);
    if (i < deliveries_.size()) deliveries_[i] = delivery;
}

bool TickExchange::GiveWrites() {
    if (!plan_ || !plan_->WantsWrites()) return false;
    velmora::Writes writes = pushes_ ? pushes_() : velmora::Writes{};
    // Until a report of theirs ends, none has reached the device.
    deliveries_.assign(writes.size(), velmora::Delivery::NotSent);
    plan_->GiveWrites(std::move(writes));
    return true;
}

void TickExchange::Advance() {
    if (!running_ || advancing_) return;
    advancing_ = true;
    while (running_) {
        if (reportOpen_) {
            if (!link_.AdvanceReportWait()) {
                // Handed over while the device works, so that the chain finds them.
                GiveWrites();
                break;
            }
            const bool answered = link_.ReportAnswered();
            if (!answered) unanswered_ = true;
            Record(Ended());
            reportOpen_ = false;
            link_.EndReport();
            if (link_.TakeNextReport()) {
                reportOpen_ = true;
                continue;
            }
        }
        if (stopping_) {
            running_ = false;
            break;
        }
        // The chain has stopped (or not begun): this thread goes on with the plan.
        std::optional<ReportChain::Next> next = plan_->NextReport();
        if (!next && GiveWrites()) next = plan_->NextReport();
        if (!next) {
            ranToEnd_ = plan_->Finished();
            running_ = false;
            break;
        }
        const RegisterReport& r = next->report;
        reportOpen_ = link_.BeginReport((r.address & kCommandFlag) != 0, r.address & ~kCommandFlag,
                                        r.data, plan_);
        if (reportOpen_) continue;
        Record(velmora::Delivery::NotSent);
        unanswered_ = true;
        if (link_.WriteBusy() == 1) {
            // A write stuck in the kernel refuses every later report of the tick too: its one box
            // is enough, and the tick ends here.
            running_ = false;
        }
    }
    advancing_ = false;
}

void TickExchange::Stop() {
    stopping_ = true;
    // The link's threads stop at the report under way too.
    if (plan_) plan_->Stop();
}

void TickExchange::Abort() {
    // A report cut short may have reached the processor: it counts as unanswered, not as unsent.
    const auto ended = [this] {
        Record(Ended());
        link_.EndReport();
    };
    if (reportOpen_) {
        reportOpen_ = false;
        ended();
    }
    if (plan_) {
        // Nothing more goes out: the link lets the chain go, and the reports it has sent already
        // are closed as the open one was.
        while (link_.TakeNextReport()) ended();
        // Any other report handed out went out too, as far as this thread can tell.
        while (const std::optional<int> write = plan_->TakeHandedOut()) {
            const auto i = static_cast<size_t>(*write);
            if (*write != Plan::kPollCommand && i < deliveries_.size())
                deliveries_[i] = velmora::Delivery::Unanswered;
        }
        plan_.reset();
    }
    running_ = false;
}

}  // namespace usb
