// The link's polling: register writes and commands, the device part of the tick, and the end of
// each exchange with the report queued behind it.
#define TRACE_FILE "src/usb"

#include "core/trace.h"
#include "usb/statuspoll.h"
#include "usb/statuswords.h"
#include "usb/usblink.h"

namespace usb {

using std::memory_order_acq_rel;
using std::memory_order_acquire;
using std::memory_order_release;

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
    if ((statusTable_[kChangeMaskWord].load(memory_order_acquire) & bit) == 0) return false;
    statusTable_[kChangeMaskWord].fetch_and(~bit, memory_order_acq_rel);
    return true;
}

void UsbLink::OpenExchangeLocked(bool written, std::shared_ptr<ReportChain> chain) {
    ++exchangeCount_;
    openExchange_ = exchangeCount_;
    exchangeEnded_ = false;
    exchangeWritten_ = written;
    chain_ = std::move(chain);
    sentAhead_.clear();
}

bool UsbLink::TakeNextReport() {
    {
        std::lock_guard<std::mutex> lock(writeMutex_);
        if (sentAhead_.empty()) {
            // The chain stopped, or the caller stops it: from here the caller decides alone.
            chain_.reset();
            return false;
        }
        const SentAhead& sent = sentAhead_.front();
        openExchange_ = sent.exchange;
        exchangeStart_ = sent.start;
        outReport_ = sent.bytes;
        sentAhead_.pop_front();
    }
    exchangeHandedOff_ = true;
    ui_.SetProgressRange(0, 300);
    ui_.SetProgressStep(1);
    ui_.SetProgressPos(0);
    return true;
}

void UsbLink::ExchangeStep(bool onReader) {
    // Taken before the lock: the slot has a lock of its own.
    std::shared_ptr<hid::Handle> writer = writeHandle_.Load();
    bool chained = false;
    bool wake = true;
    WriteJob job;
    {
        std::lock_guard<std::mutex> lock(writeMutex_);
        if (exchangeEnded_) return;
        const bool answered =
            ackCount_.load(memory_order_acquire) != 0 && rtnCount_.load(memory_order_acquire) != 0;
        // The reader can count both answers a moment before ReportWriteThread has seen the write
        // complete; the device cannot answer what it has not received, so that completion is
        // due, and ending before it would make the next report a false "write busy".
        if (!answered || (exchangeWritten_ && writeBusy_.load(memory_order_acquire) != 0)) return;
        exchangeEnded_ = true;
        endedExchange_.store(exchangeCount_, memory_order_release);
        // The next report goes out from here, each still only after the last one was answered;
        // the user-interface thread catches up when it looks.
        std::optional<ReportChain::Next> next;
        if (chain_ && exchangeWritten_ && writer && !Stopping() &&
            connected_.load(memory_order_acquire) == 1) {
            next = chain_->NextReport();
        }
        if (!next) {
            chain_.reset();
        } else {
            ackCount_.store(0, memory_order_release);
            rtnCount_.store(0, memory_order_release);
            lastAddress_.store(next->report.address, memory_order_release);
            writeBusy_.store(1, memory_order_release);
            // Its answers are ours, also if the caller has just closed the one before.
            exchangeOpen_.store(true, memory_order_release);
            ++exchangeCount_;
            exchangeEnded_ = false;
            sentAhead_.push_back(
                {exchangeCount_, std::chrono::steady_clock::now(), EncodeReport(next->report)});
            chained = true;
            // The caller looks every wait slice anyway; waking it for each report would only
            // take the CPU from this thread.
            wake = next->wakeCaller;
            if (onReader) {
                // The reader writes it itself: waking the writer would cost the device a thread
                // switch for every report. Answers wait in the kernel's queue meanwhile, and a
                // shutdown cancels the write as it cancels the writer's.
                job = WriteJob{std::move(writer), sentAhead_.back().bytes, exchangeCount_};
                activeWrite_ = job.handle;
            } else {
                pendingWrite_ =
                    WriteJob{std::move(writer), sentAhead_.back().bytes, exchangeCount_};
            }
        }
    }
    if (wake) SignalAnswer();
    if (!chained) return;
    if (!onReader) {
        // Seen by the writer itself when it looks for its next job.
        writeEvent_.Set();
        return;
    }
    PerformWrite(job);
    TRACE("Send finished.\n");
    writeBusy_.store(0, memory_order_release);
    // Its answers, if any came already, are counted when the reader reads them next.
}

}  // namespace usb
