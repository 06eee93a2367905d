// The link's transport: one report out through the writer thread, the wait for its answers, and
// the reader thread that sorts them.
#define TRACE_FILE "src/usb"

#include <algorithm>

#include "core/trace.h"
#include "usb/usblink.h"

namespace usb {
namespace {

using Clock = std::chrono::steady_clock;
using std::memory_order_acq_rel;
using std::memory_order_acquire;
using std::memory_order_release;

constexpr long kWaitLimitMs = 1000;

}  // namespace

int UsbLink::SendReport(bool command, uint32_t address, uint32_t data) {
    if (!BeginReport(command, address, data)) return 0;
    WaitForAnswers();
    return EndReport();
}

bool UsbLink::BeginReport(bool command, uint32_t address, uint32_t data,
                          std::shared_ptr<ReportChain> chain) {
    if (connected_.load(memory_order_acquire) == 0) {
        Box("Can not open device", true);
        return false;
    }
    std::shared_ptr<hid::Handle> writer = writeHandle_.Load();
    if (!writer) {
        Box("Write Error", true);
        return false;
    }
    if (writeBusy_.load(memory_order_acquire) == 1) {
        // Once for a write that stays stuck: a box that closes lets the caller try again at once,
        // into the same write, and the user would get it back with every OK. Refused all the
        // same, so what waits goes out once the write is through.
        if (!quiet_ && busyBoxArmed_.exchange(false, memory_order_acq_rel)) Box("write busy", true);
        return false;
    }

    outReport_.fill(0);
    if (command) address |= kCommandFlag;
    ackCount_.store(0, memory_order_release);
    rtnCount_.store(0, memory_order_release);
    lastAddress_.store(address, memory_order_release);
    exchangeOpen_.store(true, memory_order_release);
    answerEvent_.Reset();
    answerWake_.Drain();
    outReport_ = EncodeReport(RegisterReport{address, data});

    writeBusy_.store(1, memory_order_release);
    exchangeStart_ = Clock::now();
    // The sleeping wait stands for the old way in the benchmark: one report per look.
    if (waitMode_ != WaitMode::Event) chain.reset();
    // hidraw's write() blocks until the transfer is done, so ReportWriteThread performs it; from
    // here the write is under way, as an overlapped write would be.
    exchangeHandedOff_ = HandOffWrite(std::move(writer), std::move(chain));

    ui_.SetProgressRange(0, 300);
    ui_.SetProgressStep(1);
    ui_.SetProgressPos(0);
    return true;
}

bool UsbLink::HandOffWrite(std::shared_ptr<hid::Handle> handle,
                           std::shared_ptr<ReportChain> chain) {
    const bool writer = !Stopping() && writeThread_.joinable();
    {
        std::lock_guard<std::mutex> lock(writeMutex_);
        // Only a write the writer performs ends in ExchangeStep, which goes on with the chain.
        OpenExchangeLocked(writer, writer ? std::move(chain) : nullptr);
        if (writer) pendingWrite_ = WriteJob{std::move(handle), outReport_, exchangeCount_};
    }
    if (writer) writeEvent_.Set();
    return writer;
}

void UsbLink::WaitForAnswers() {
    const Clock::time_point deadline = exchangeStart_ + std::chrono::milliseconds(kWaitLimitMs + 1);
    do {
        if (waitMode_ == WaitMode::SleepSteps10ms) {
            std::this_thread::sleep_for(kWaitSlice);
        } else {
            const Clock::duration left = deadline - Clock::now();
            if (left > Clock::duration::zero())
                answerEvent_.WaitFor(std::min<Clock::duration>(kWaitSlice, left));
        }
    } while (!AdvanceReportWait());
}

bool UsbLink::AdvanceReportWait() {
    // Reset before looking at the counters: a count after this sets the event again.
    if (waitMode_ == WaitMode::Event) answerEvent_.Reset();
    if (Stopping()) return true;
    const long elapsed = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - exchangeStart_)
            .count());
    if (elapsed > kWaitLimitMs) return true;
    // The sleeping wait looks at the answers first after one slice, however soon it is asked.
    if (waitMode_ == WaitMode::SleepSteps10ms && elapsed < kWaitSlice.count()) return false;
    ui_.SetProgressPos(static_cast<int>(elapsed));
    // Ended by ExchangeStep once both answers are counted and the write has completed.
    return endedExchange_.load(memory_order_acquire) >= openExchange_;
}

int UsbLink::EndReport() {
    {
        // A report the link chained behind this one is out already: its answers are ours.
        std::lock_guard<std::mutex> lock(writeMutex_);
        if (sentAhead_.empty()) exchangeOpen_.store(false, memory_order_release);
    }
    ui_.SetProgressPos(0);
    if (!exchangeHandedOff_) {
        writeBusy_.store(0, memory_order_release);
        return 0;
    }
    // Pending: ReportWriteThread clears WriteBusy when the write completes.
    return 1;
}

void UsbLink::SignalAnswer() {
    answerEvent_.Set();
    answerWake_.Signal();
}

void UsbLink::ReportWriteThread() {
    for (;;) {
        writeEvent_.Wait();
        if (Stopping()) return;
        writeEvent_.Reset();
        WriteJob job;
        {
            std::lock_guard<std::mutex> lock(writeMutex_);
            if (!pendingWrite_) continue;
            job = std::move(*pendingWrite_);
            pendingWrite_.reset();
            activeWrite_ = job.handle;
        }
        PerformWrite(job);
        if (Stopping()) return;
        TRACE("Send finished.\n");
        writeBusy_.store(0, memory_order_release);
        ExchangeStep(false);
    }
}

void UsbLink::PerformWrite(const WriteJob& job) {
    size_t transferred = 0;
    const hid::IoStatus status = job.handle->Write(job.bytes.data(), job.bytes.size(), transferred);
    if (status != hid::IoStatus::Ok) {
        failedWrite_.store(job.exchange, memory_order_release);
    } else {
        busyBoxArmed_.store(true, memory_order_release);
    }
    std::lock_guard<std::mutex> lock(writeMutex_);
    activeWrite_.reset();
}

void UsbLink::ReportReadThread() {
    std::array<uint8_t, hid::kMaxTransfer> buffer{};
    while (!Stopping()) {
        readEvent_.Reset();
        if (connected_.load(memory_order_acquire) != 1) {
            readEvent_.Wait();
            continue;
        }
        std::shared_ptr<hid::Handle> reader = readHandle_.Load();
        hid::IoStatus status = hid::IoStatus::Failed;
        size_t transferred = 0;
        if (!reader) {
            TRACE("无效的读报告句柄，可能是打开设备时失败");
        } else {
            // Read into a buffer larger than a report, so that a longer transfer shows its length
            // instead of passing for a whole report.
            status = reader->Read(buffer.data(), buffer.size(), transferred);
        }
        if (Stopping()) return;
        // Never hold a handle while asleep: the kernel frees a node only when its last file
        // closes, and a device plugged in again meanwhile would get another node.
        const bool hadReader = reader != nullptr;
        reader.reset();
        if (!hadReader || status == hid::IoStatus::Gone || status == hid::IoStatus::Failed) {
            // No read under way: sleep until the next connection signals; never spin.
            readEvent_.Wait();
            if (Stopping()) return;
        }
        if (connected_.load(memory_order_acquire) == 0) continue;
        if (status != hid::IoStatus::Ok) transferred = 0;
        TRACE("usb event[%d]\n", static_cast<int>(transferred));
        if (transferred != kReportSize) continue;
        std::copy_n(buffer.begin(), kReportSize, inReport_.begin());
        HandleInput(transferred);
    }
}

void UsbLink::HandleInput(size_t transferred) {
    const InputReport in =
        ClassifyInput(inReport_.data(), transferred, lastAddress_.load(memory_order_acquire));
    const uint32_t data = in.report.data;
    TRACE("back: reg=0x%x, dat=0x%x\n", in.report.address, data);
    // Every open file of the node reads every answer, also those to another program's reports
    // (velmoractl beside the panel). The device lock keeps the programs' exchanges apart, so what
    // comes while none of ours is out is not ours: it is neither counted nor stored.
    if (!exchangeOpen_.load(memory_order_acquire)) {
        TRACE("no report out\n");
        return;
    }

    // Stored before the count is published: SendReport returns on the count, and its caller reads
    // the word at once.
    if (in.statusReply) {
        statusTable_[in.statusIndex].store(static_cast<int32_t>(data), memory_order_release);
        if (in.identity == Identity::ChipId) {
            chipId_.store(data, memory_order_release);
        } else if (in.identity == Identity::FirmwareVersion) {
            firmwareVersion_.store(data & kFirmwareVersionMask, memory_order_release);
        }
    }
    if (in.answer == Answer::Acknowledgement) {
        ackCount_.fetch_add(1, memory_order_acq_rel);
        TRACE("ACK OK\n");
    } else if (in.answer == Answer::Echo) {
        rtnCount_.fetch_add(1, memory_order_acq_rel);
        TRACE("RTN OK\n");
    }
    if (in.identity == Identity::ChipId) {
        TRACE("chipID:0x%x\n", data);
    } else if (in.identity == Identity::FirmwareVersion) {
        TRACE("tbVer:0x%x\n", data & kFirmwareVersionMask);
    }
    // SendReport needs both; waking it for the first alone would only take the CPU from this
    // thread.
    if (in.answer != Answer::None && ackCount_.load(memory_order_acquire) != 0 &&
        rtnCount_.load(memory_order_acquire) != 0) {
        ExchangeStep(true);
    }
}

}  // namespace usb
