/*
 * Makes a SimDevice that answers its host. Each delivered write reaches OnOutputLocked, which
 * records it, applies a register write or looks up a status word, and queues the replies for the
 * open readers. Settings go to the canceller model, which returns a mask of filters;
 * MarkChangedLocked copies those filters into the status words and notes them in the change mask.
 * The public methods take the same mutex that a write holds, so the methods ending in Locked must
 * not call them.
 */
#include "sim/simprocessor.h"

#include "usb/statuswords.h"

namespace sim {

SimProcessor::SimProcessor(ProcessorConfig config)
    : SimDevice(config.attributes), canceller_(config.seed), status_(usb::kStatusWords, 0) {
    // The filter words are not filled from the model here: each stays zero until a mask from the
    // model names its filter.
    status_[0] = config.chipId;
    status_[1] = config.firmwareVersion;
}

void SimProcessor::SetAnswerDelay(std::chrono::microseconds delay) {
    std::lock_guard<std::mutex> lock(mutex_);
    delay_ = delay;
}

void SimProcessor::SetNoAnswer(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    noAnswer_ = on;
}

void SimProcessor::SetSlowRegister(uint32_t address,
                                   std::optional<std::chrono::microseconds> delay) {
    std::lock_guard<std::mutex> lock(mutex_);
    slowRegister_ = address;
    slowDelay_ = delay;
}

void SimProcessor::SetAckOnly(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    ackOnly_ = on;
}

void SimProcessor::SetAnswerLength(size_t length) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Applies to answers queued from now on; those already queued keep their length.
    answerLength_ = length;
}

std::vector<ReceivedReport> SimProcessor::Received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

void SimProcessor::ClearReceived() {
    std::lock_guard<std::mutex> lock(mutex_);
    received_.clear();
}

uint32_t SimProcessor::StatusWord(int index) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // The index wraps around: with 32 words, 33 reads word 1 and -1 reads word 31.
    return status_[static_cast<size_t>(index) % status_.size()];
}

void SimProcessor::SetStatusWord(int index, uint32_t value) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Sets the word alone, without a bit in the change mask. A filter word set here is overwritten
    // when the model next reports that filter.
    status_[static_cast<size_t>(index) % status_.size()] = value;
}

void SimProcessor::Adapt(int steps) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The changes of all steps gather in the change mask until the host fetches it.
    for (int i = 0; i < steps; ++i) MarkChangedLocked(canceller_.Step());
}

std::optional<uint32_t> SimProcessor::Register(uint32_t address) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = registers_.find(address);
    // Tells a register that was never written from one that was written as 0.
    if (it == registers_.end()) return std::nullopt;
    return it->second;
}

std::map<uint32_t, uint32_t> SimProcessor::Registers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return registers_;
}

int SimProcessor::WriteCount(uint32_t address) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = writeCounts_.find(address);
    return it == writeCounts_.end() ? 0 : it->second;
}

void SimProcessor::SetReceivedLimit(size_t limit) {
    std::lock_guard<std::mutex> lock(mutex_);
    receivedLimit_ = limit;
}

bool SimProcessor::Bypass() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return canceller_.Bypass();
}

LockMode SimProcessor::Lock() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return canceller_.Lock();
}

uint32_t SimProcessor::Band() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // The low-pass frequency takes the upper 16 bits: 8000 and 200 Hz give 0x1F4000C8.
    return static_cast<uint32_t>(canceller_.LowPassHz()) << 16 | canceller_.HighPassHz();
}

// Records and carries out the report before it decides on an answer, so a report left unanswered
// on purpose still shows in Received and in the registers.
void SimProcessor::OnOutputLocked(const uint8_t* data, size_t length, Clock::time_point when) {
    ReceivedReport received{when, std::vector<uint8_t>(data, data + length)};
    if (length == usb::kReportSize) {
        const usb::RegisterReport r = usb::DecodeReport(data);
        received.address = r.address;
        received.data = r.data;
    }
    // With a limit of 100, the 101st report finds 100 stored, drops 50 and leaves 51, so the count
    // then moves between 51 and 100.
    if (receivedLimit_ != 0 && received_.size() >= receivedLimit_) {
        // Drops the older half at once, so trimming costs little per report.
        received_.erase(received_.begin(),
                        received_.begin() + static_cast<std::ptrdiff_t>(received_.size() / 2));
    }
    received_.push_back(std::move(received));
    if (length != usb::kReportSize) return;  // not a report of ours: no answer

    const usb::RegisterReport in = usb::DecodeReport(data);
    usb::RegisterReport reply{in.address, in.data};
    if ((in.address & usb::kCommandFlag) != 0) {
        const uint32_t code = in.address & ~usb::kCommandFlag;
        if (code < static_cast<uint32_t>(usb::kStatusWords)) {
            // Each fetch of the change mask moves the model on by one step, so the host's polling
            // drives the adaptation. The step comes before the word is read, so the reply includes
            // its changes.
            if (code == usb::kChangeMaskWord) MarkChangedLocked(canceller_.Step());
            reply.data = status_[code];
            // Reading the change mask hands the changes to the host, which clears each bit as it
            // fetches the word; the fetch itself leaves the mask alone.
            if (code == usb::kChangeMaskWord) status_[usb::kChangeMaskWord] = 0;
        } else {
            // An unknown command is still acknowledged and answered, with zero as its data.
            reply.data = 0;
        }
    } else {
        ApplyRegisterLocked(in.address, in.data);
    }

    std::chrono::microseconds delay = delay_;
    if (slowRegister_ != 0 && in.address == slowRegister_) {
        // Without a delay the acknowledgement is left out too, although the write was carried out
        // above.
        if (!slowDelay_) return;
        delay = *slowDelay_;
    }
    if (noAnswer_) return;
    const Clock::time_point due = when + delay;
    // Both answers have the same due time; QueueInputLocked keeps the order of the calls, so the
    // acknowledgement is read first.
    AnswerLocked(usb::RegisterReport{0, usb::kAckData}, due);
    if (!ackOnly_) AnswerLocked(reply, due);
}

void SimProcessor::ApplyRegisterLocked(uint32_t address, uint32_t data) {
    registers_[address] = data;
    ++writeCounts_[address];
    // Each call returns the mask of filters to publish. Other addresses only land in the register
    // file and the counts.
    switch (address) {
        case kRegisterBand:
            MarkChangedLocked(canceller_.SetBand(data));
            break;
        case kRegisterBypass:
            MarkChangedLocked(canceller_.SetBypass(data));
            break;
        case kRegisterLock:
            MarkChangedLocked(canceller_.SetLock(data));
            break;
        case kRegisterClean:
            MarkChangedLocked(canceller_.Clean(data));
            break;
        default:
            break;
    }
}

void SimProcessor::MarkChangedLocked(uint32_t filterMask) {
    for (int i = 0; i < kFilters; ++i) {
        if ((filterMask & (1u << i)) == 0) continue;
        status_[usb::kFirstFilterWord + static_cast<uint32_t>(i)] = canceller_.FilterWord(i);
        // Word numbers serve as bit numbers: with the filters in words 8 to 23, filter 3 sets bit
        // 11, 0x800. The OR keeps changes that the host has not fetched yet.
        status_[usb::kChangeMaskWord] |= 1u << (usb::kFirstFilterWord + static_cast<uint32_t>(i));
    }
}

void SimProcessor::AnswerLocked(const usb::RegisterReport& report, Clock::time_point due) {
    const usb::ReportBytes bytes = usb::EncodeReport(report);
    std::vector<uint8_t> transfer(bytes.begin(), bytes.end());
    // The acknowledgement passes through here as well, so SetAnswerLength changes both transfers.
    transfer.resize(answerLength_, 0);
    QueueInputLocked(std::move(transfer), due);
}

}  // namespace sim
