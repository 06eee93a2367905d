/*
 * Simulates a HID device in memory, with handles whose reads and writes block as on a kernel node.
 * Input from InjectInput or from a derived class is copied into the queue of each open reader, and
 * ReadFrom hands it out once it is due. One mutex guards the handle states and the fault switches.
 * One condition variable serves readers, held writers and waiting tests alike, so each waiter
 * checks its own condition again after waking. A delivered write runs OnOutputLocked under that
 * mutex, which lets a derived device queue its answers before the write returns.
 */
#include "sim/simdevice.h"

#include <sys/prctl.h>

#include <algorithm>
#include <thread>

namespace sim {
namespace {

// How long before an answer is due a reader stops waiting on the timer and yields instead: a
// little more than this machine's usual lateness of a timed wake-up.
constexpr std::chrono::microseconds kOnTimeMargin{100};

}  // namespace

// The state moves only by a constant addition modulo 2^64 and the mixing works on a copy, so a
// seed of 0 gives a usable sequence as well.
uint64_t NextRandom(uint64_t& state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Shares its HandleState with the device's list, so that Unplug can mark a handle while another
// thread is blocked in it. The pointer to the device keeps the device alive as long as any handle
// is.
class SimDevice::Handle : public hid::Handle {
  public:
    Handle(std::shared_ptr<SimDevice> device, std::shared_ptr<HandleState> state)
        : device_(std::move(device)), state_(std::move(state)) {}

    ~Handle() override {
        std::lock_guard<std::mutex> lock(device_->mutex_);
        auto& list = device_->handles_;
        list.erase(std::remove(list.begin(), list.end(), state_), list.end());
        // Unread input of this handle no longer counts against WaitUntilDrained, so its waiter has
        // to look again.
        device_->cv_.notify_all();
    }

    bool GetAttributes(hid::Attributes& out) override {
        std::lock_guard<std::mutex> lock(device_->mutex_);
        if (state_->cancelled || state_->gone || device_->attributesFail_) return false;
        out = device_->attributes_;
        return true;
    }

    hid::IoStatus Read(uint8_t* buffer, size_t capacity, size_t& transferred) override {
        return device_->ReadFrom(*state_, buffer, capacity, transferred);
    }

    hid::IoStatus Write(const uint8_t* buffer, size_t length, size_t& transferred) override {
        return device_->WriteTo(*state_, buffer, length, transferred);
    }

    void Cancel() override {
        std::lock_guard<std::mutex> lock(device_->mutex_);
        // The flag is never reset: later reads and writes on this handle return Cancelled too,
        // while other handles of the device carry on.
        state_->cancelled = true;
        device_->cv_.notify_all();
    }

  private:
    std::shared_ptr<SimDevice> device_;
    std::shared_ptr<HandleState> state_;
};

SimDevice::SimDevice(hid::Attributes attributes) : attributes_(attributes) {}

SimDevice::~SimDevice() = default;

hid::Attributes SimDevice::GetAttributesValue() const {
    // Needs no lock, because the attributes are const from construction on.
    return attributes_;
}

void SimDevice::SetAttributesFail(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    attributesFail_ = on;
}

void SimDevice::SetOpenReadFails(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    openReadFails_ = on;
}

void SimDevice::SetOpenWriteFails(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    openWriteFails_ = on;
}

void SimDevice::SetWriteFails(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    writeFails_ = on;
}

void SimDevice::SetWriteHangs(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    writeHangs_ = on;
    cv_.notify_all();
}

void SimDevice::EndWriteHang(bool taken) {
    std::lock_guard<std::mutex> lock(mutex_);
    writeHangs_ = false;
    // A held write compares this counter with the value it saw on entry, so it ends even when the
    // hang is switched on again before its thread wakes.
    ++hangEnds_;
    hangEndTaken_ = taken;
    cv_.notify_all();
}

bool SimDevice::WaitUntilWriteHeld(std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, limit, [this] { return heldWrites_ > 0; });
}

void SimDevice::SetFlood(bool on, uint64_t seed) {
    std::lock_guard<std::mutex> lock(mutex_);
    flood_ = on;
    floodState_ = seed;
    cv_.notify_all();
}

void SimDevice::InjectInput(std::vector<uint8_t> bytes, std::chrono::microseconds delay) {
    std::lock_guard<std::mutex> lock(mutex_);
    QueueInputLocked(std::move(bytes), Clock::now() + delay);
}

// Empty queues alone do not prove that the last input was handled, so a reader must also be back
// in Read. With two empty queues and one reader waiting the result is true; with one input left in
// either queue, or no reader waiting, it is false.
bool SimDevice::DrainedLocked() const {
    bool waiting = false;
    for (const auto& state : handles_) {
        if (state->access != hid::Access::Read) continue;
        if (!state->input.empty()) return false;
        if (state->waitingInRead > 0) waiting = true;
    }
    return waiting;
}

bool SimDevice::WaitUntilDrained(std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, limit, [this] { return DrainedLocked(); });
}

int SimDevice::OpenHandles() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(handles_.size());
}

int SimDevice::SuccessfulOpens(hid::Access access) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // The access mode is the index, so the values of hid::Access must stay within the three slots
    // of opens_.
    return opens_[static_cast<int>(access)];
}

bool SimDevice::Plugged() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return plugged_;
}

// A plain device swallows the report, and the write still returns Ok.
void SimDevice::OnOutputLocked(const uint8_t*, size_t, Clock::time_point) {}

// Test and set happen under one lock, so of two threads that plug the same device only one gets
// true.
bool SimDevice::TryPlug() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (plugged_) return false;
    plugged_ = true;
    return true;
}

void SimDevice::Unplug() {
    std::lock_guard<std::mutex> lock(mutex_);
    plugged_ = false;
    // These handles stay gone even when the device is plugged in again; a new one must be opened.
    // They count in OpenHandles until they are destroyed.
    for (auto& state : handles_) state->gone = true;
    cv_.notify_all();
}

std::shared_ptr<hid::Handle> SimDevice::Open(const std::shared_ptr<SimDevice>& device,
                                             hid::Access access) {
    // The checks and the entry into the list share one lock, so an unplug either comes first and
    // Open returns null, or comes later and marks the new handle.
    std::lock_guard<std::mutex> lock(device->mutex_);
    if (!device->plugged_) return nullptr;
    if (access == hid::Access::Read && device->openReadFails_) return nullptr;
    if (access == hid::Access::Write && device->openWriteFails_) return nullptr;
    auto state = std::make_shared<HandleState>();
    state->access = access;
    device->handles_.push_back(state);
    ++device->opens_[static_cast<int>(access)];
    return std::make_shared<Handle>(device, std::move(state));
}

hid::IoStatus SimDevice::ReadFrom(HandleState& state, uint8_t* buffer, size_t capacity,
                                  size_t& transferred) {
    transferred = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    if (state.access != hid::Access::Read) return hid::IoStatus::Failed;
    for (;;) {
        // Every wait below gives up the lock, so each pass starts over here. Both flags are tested
        // before the queue, which leaves input unread once the handle is cancelled or gone.
        if (state.cancelled) return hid::IoStatus::Cancelled;
        if (state.gone) return hid::IoStatus::Gone;
        // Looking at the front is enough, since QueueInputLocked keeps each queue in order of due
        // time.
        const bool due = !state.input.empty() && state.input.front().due <= Clock::now();
        std::vector<uint8_t> bytes;
        if (due) {
            bytes = std::move(state.input.front().bytes);
            state.input.pop_front();
        } else if (flood_) {
            // Random transfers fill in only when nothing is due, so real answers still come
            // through during a flood.
            bytes = FloodReportLocked();
        } else {
            ++state.waitingInRead;
            cv_.notify_all();  // for WaitUntilDrained
            if (state.input.empty()) {
                cv_.wait(lock);
            } else if (const Clock::time_point due = state.input.front().due;
                       Clock::now() < due - kOnTimeMargin) {
                // The answer's delay is what a benchmark subtracts: wake when it is due, not up to
                // the default timer slack later.
                static thread_local const bool precise =
                    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0;
                (void)precise;
                // An input due in 500 microseconds is waited for during 400, and the last 100 are
                // yielded away. A notification may end the wait sooner, and the next pass works
                // out the time again.
                cv_.wait_until(lock, due - kOnTimeMargin);
            } else {
                // A device's answer is there when its delay is over; a timed wake-up of this
                // thread comes tens of microseconds after it (more on a virtual machine), which
                // would pass for the reader's own cost. So the wait above ends a little early,
                // and the rest is yielded away, with the lock free for writers and cancels.
                lock.unlock();
                std::this_thread::yield();
                lock.lock();
            }
            --state.waitingInRead;
            continue;
        }
        // A transfer longer than the buffer is cut, and the rest is lost because it has left the
        // queue already.
        transferred = std::min(bytes.size(), capacity);
        std::copy_n(bytes.begin(), transferred, buffer);
        // Another reader may be waiting already; then taking this last input is what makes the
        // device drained.
        cv_.notify_all();
        return hid::IoStatus::Ok;
    }
}

hid::IoStatus SimDevice::WriteTo(HandleState& state, const uint8_t* buffer, size_t length,
                                 size_t& transferred) {
    transferred = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    if (state.cancelled) return hid::IoStatus::Cancelled;
    if (state.gone) return hid::IoStatus::Gone;
    if (state.access != hid::Access::Write || writeFails_) return hid::IoStatus::Failed;
    if (writeHangs_) {
        // Turning the hang off alone does not end it: the report stays in the kernel until the
        // handle goes, the device does, or the hang is ended.
        const uint64_t hangEnds = hangEnds_;
        ++heldWrites_;
        cv_.notify_all();  // for WaitUntilWriteHeld
        cv_.wait(lock, [&] { return state.cancelled || state.gone || hangEnds_ != hangEnds; });
        --heldWrites_;
        // A cancel or an unplug wins over EndWriteHang: the write returns before OnOutputLocked,
        // so its report is not delivered.
        if (state.cancelled) return hid::IoStatus::Cancelled;
        if (state.gone) return hid::IoStatus::Gone;
        if (!hangEndTaken_) return hid::IoStatus::Failed;
    }
    // The time is taken after any hang, so the delay of an answer counts from the late delivery.
    // The mutex is held and not recursive, so an override must not call methods that lock it.
    OnOutputLocked(buffer, length, Clock::now());
    transferred = length;
    return hid::IoStatus::Ok;
}

void SimDevice::QueueInputLocked(std::vector<uint8_t> bytes, Clock::time_point due) {
    if (!plugged_) return;
    for (auto& state : handles_) {
        if (state->access != hid::Access::Read || state->cancelled || state->gone) continue;
        // A full queue drops the input for this handle only; the other readers still get theirs.
        if (state->input.size() >= kInputQueueLimit) continue;
        // Keep the order of the calls, also when the delay shrinks between them.
        const Clock::time_point at =
            state->input.empty() ? due : std::max(due, state->input.back().due);
        // If the last queued input is due in 500 microseconds, a new one due in 100 is put off to
        // 500 as well. The bytes are copied because each reader needs its own.
        state->input.push_back(Input{at, bytes});
    }
    cv_.notify_all();
}

std::vector<uint8_t> SimDevice::FloodReportLocked() {
    const uint64_t r = NextRandom(floodState_);
    size_t length = 9;
    // One transfer in eight on average, when the low three bits are zero, gets a random length
    // from 1 to kMaxTransfer. The added 1 keeps byte 0 in existence for the line that clears it.
    if ((r & 0x7) == 0) length = static_cast<size_t>((r >> 3) % hid::kMaxTransfer) + 1;
    std::vector<uint8_t> bytes(length);
    uint64_t fill = NextRandom(floodState_);
    for (size_t i = 0; i < length; ++i) {
        // One draw serves eight bytes, lowest first: bytes 0 to 7 come from the first, byte 8 from
        // the next. Shifting instead of copying memory keeps the sequence the same on any byte
        // order.
        if (i % 8 == 0 && i != 0) fill = NextRandom(floodState_);
        bytes[i] = static_cast<uint8_t>(fill >> (8 * (i % 8)));
    }
    bytes[0] = 0;
    return bytes;
}

}  // namespace sim
