// A simulated HID interface: attributes, handles with blocking Read and Write, input delivered to
// every handle open for reading (after a delay when asked), and faults that tests switch on from
// any thread. A plain SimDevice never answers: it stands for a keyboard or a mouse.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "hid/hidbus.h"

namespace sim {

using Clock = std::chrono::steady_clock;

class SimBus;

class SimDevice {
  public:
    explicit SimDevice(hid::Attributes attributes);
    virtual ~SimDevice();
    SimDevice(const SimDevice&) = delete;
    SimDevice& operator=(const SimDevice&) = delete;

    hid::Attributes GetAttributesValue() const;

    // Faults; each can be switched at any time from any thread.
    void SetAttributesFail(bool on);  // GetAttributes returns false
    void SetOpenReadFails(bool on);
    void SetOpenWriteFails(bool on);
    void SetWriteFails(bool on);  // Write returns Failed
    void SetWriteHangs(bool on);  // Write blocks until its handle is cancelled or unplugged
    // Turns the hang off and ends the writes it holds: each is taken late (delivered, Ok), or,
    // with `taken` false, fails as a USB write the kernel gives up on.
    void EndWriteHang(bool taken);
    // For tests: waits until a write is held by the hang. False on timeout.
    bool WaitUntilWriteHeld(std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    // While on, a reader that finds no input due gets a random transfer at once (mostly whole
    // reports, some of other lengths), drawn from a generator seeded with `seed`.
    void SetFlood(bool on, uint64_t seed = 1);

    // Queues one input transfer, due after `delay`, for every handle open for reading now.
    void InjectInput(std::vector<uint8_t> bytes, std::chrono::microseconds delay = {});

    // hidraw keeps each open file's unread reports in a ring of 64 slots with one always free, and
    // a report that finds the ring full is dropped for that file; queued input is bounded the same
    // way, a delayed transfer taking its slot when it is queued.
    static constexpr size_t kInputQueueLimit = 63;

    // For tests: waits until no input is queued and a reader waits in Read, which means
    // that every earlier input has been read and fully handled by that reader. False on timeout.
    bool WaitUntilDrained(std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

    int OpenHandles() const;  // handles not yet destroyed
    int SuccessfulOpens(hid::Access access) const;
    bool Plugged() const;

  protected:
    // Called with mutex_ held for each report that a write delivers.
    virtual void OnOutputLocked(const uint8_t* data, size_t length, Clock::time_point when);
    // Input for the handles open for reading, due at `due`; Read hands it out no earlier, and
    // keeps the order of the calls.
    void QueueInputLocked(std::vector<uint8_t> bytes, Clock::time_point due);

    mutable std::mutex mutex_;

  private:
    friend class SimBus;
    class Handle;
    struct Input {
        Clock::time_point due;
        std::vector<uint8_t> bytes;
    };
    struct HandleState {
        hid::Access access = hid::Access::Attributes;
        bool cancelled = false;
        bool gone = false;
        int waitingInRead = 0;
        std::deque<Input> input;  // in order of due time
    };

    // Called by SimBus.
    bool TryPlug();
    void Unplug();
    static std::shared_ptr<hid::Handle> Open(const std::shared_ptr<SimDevice>& device,
                                             hid::Access access);

    hid::IoStatus ReadFrom(HandleState& state, uint8_t* buffer, size_t capacity,
                           size_t& transferred);
    hid::IoStatus WriteTo(HandleState& state, const uint8_t* buffer, size_t length,
                          size_t& transferred);
    std::vector<uint8_t> FloodReportLocked();
    bool DrainedLocked() const;

    const hid::Attributes attributes_;
    mutable std::condition_variable cv_;
    bool plugged_ = false;
    bool attributesFail_ = false;
    bool openReadFails_ = false;
    bool openWriteFails_ = false;
    bool writeFails_ = false;
    bool writeHangs_ = false;
    int heldWrites_ = 0;
    uint64_t hangEnds_ = 0;  // EndWriteHang calls so far
    bool hangEndTaken_ = false;
    bool flood_ = false;
    uint64_t floodState_ = 0;
    std::vector<std::shared_ptr<HandleState>> handles_;
    int opens_[3] = {0, 0, 0};
};

// splitmix64: small, and the same sequence on every platform for a given seed.
uint64_t NextRandom(uint64_t& state);

}  // namespace sim
