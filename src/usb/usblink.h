// The device link: finding and opening the processor, following its arrival and removal, sending
// register reports and sorting the answers. The main window owns one UsbLink and forwards to it;
// everything here is free of Qt so that it runs under ThreadSanitizer.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "hid/hidbus.h"
#include "usb/devicelock.h"
#include "usb/devices.h"
#include "usb/event.h"
#include "usb/report.h"
#include "usb/wakefd.h"

namespace usb {

// Implemented by the main window. Every call comes on the user-interface thread.
class Ui {
  public:
    virtual ~Ui() = default;
    // Modal, owned by the main window, OK button; returns when closed.
    virtual void MessageBox(const std::string& text, bool warningIcon) = 0;
    virtual void SetProgressRange(int low, int high) = 0;
    virtual void SetProgressStep(int step) = 0;
    // Called each time the wait for the answers looks at them: the milliseconds it has lasted.
    virtual void SetProgressPos(int pos) = 0;
    // From now on bus events reach OnDeviceChange.
    virtual void RegisterDeviceNotifications() = 0;
};

inline constexpr uint32_t kDevTypDeviceInterface = 5;

struct DeviceBroadcast {
    uint32_t deviceType = 0;
    std::string name;  // interface path
};

// How SendReport waits for the answers. Only the benchmark switches to the fixed 10 ms sleep, to
// compare the two in one binary.
enum class WaitMode {
    Event,
    SleepSteps10ms,
};

// The longest a wait for the answers goes without looking at them, so that the progress bar moves
// and the second a report may take holds.
inline constexpr std::chrono::milliseconds kWaitSlice{10};

// The reports that follow an exchange, decided on the link's own threads the moment it ends with
// both answers counted and its write complete: the answers' status words are stored by then, so
// the chain may decide from them what comes next (the chip identifier, the change mask), and the
// device does not wait for the user-interface thread between two reports. Called under the link's
// lock, on the reader or the writer thread: it must not block, and it may only read the link's
// atomic state (Connected, ChipId, StatusWord) and TakeChangeFlag.
class ReportChain {
  public:
    struct Next {
        RegisterReport report;  // the command flag set in the address for a command
        // The caller wants to look at the chain's progress before it goes on (AnswerFd polls
        // readable when this report goes out); otherwise it is only woken when the chain stops.
        bool wakeCaller = false;
    };
    virtual ~ReportChain() = default;
    // The report to send next; nothing ends the chain here, and the caller goes on by itself.
    virtual std::optional<Next> NextReport() = 0;
};

// A std::shared_ptr<hid::Handle> that two threads exchange. A worker takes its own copy, so a
// close never frees a handle that a blocked Read or Write still uses.
class HandleSlot {
  public:
    std::shared_ptr<hid::Handle> Load() const;
    void Store(std::shared_ptr<hid::Handle> handle);
    std::shared_ptr<hid::Handle> Exchange(std::shared_ptr<hid::Handle> handle);
    bool IsOpen() const { return Load() != nullptr; }

  private:
    mutable std::mutex mutex_;
    std::shared_ptr<hid::Handle> handle_;
};

class UsbLink {
  public:
    UsbLink(hid::Bus& bus, Ui& ui);
    ~UsbLink();
    UsbLink(const UsbLink&) = delete;
    UsbLink& operator=(const UsbLink&) = delete;

    // User-interface thread.
    // Looks for the processor, with one box when none is there, and from the first call on
    // follows the bus for the whole run: whenever none is connected, any processor that arrives
    // (first plugged in, back in the same port or another, under another node) is taken.
    void OpenDevice();
    int ConnectDevice();
    // While quiet, the link shows no box at all (the panel runs without its window); what it
    // would have said is only traced. Off by default.
    void SetQuiet(bool quiet) { quiet_ = quiet; }
    bool Quiet() const { return quiet_; }
    // Looks for the processor as ConnectDevice does, without opening it: true when one is there,
    // and DevicePath then names it. velmoractl locks it so before it opens it.
    bool FindDevice();
    // The lock that keeps another program's exchanges with the processor at DevicePath apart from
    // ours (see DeviceLock), waiting up to `patience` for it. Its file is asked of the bus again
    // after every device change: a processor plugged in again may have another node.
    DeviceLock LockDevice(std::chrono::milliseconds patience = std::chrono::milliseconds(0));
    void CloseDevice();
    bool OnDeviceChange(uint32_t eventType, const DeviceBroadcast* data);
    // Sends one report and waits here for its answers, at most about a second.
    int SendReport(bool command, uint32_t address, uint32_t data);
    // SendReport in three steps, for a caller that must not wait. BeginReport hands the report to
    // the writer; false when it did not go out (its box, if any, has been shown), and then there
    // is nothing to wait for. With a `chain`, the link's own threads ask it for the next report
    // each time an exchange ends with both answers in (see ReportChain). AdvanceReportWait takes
    // the wait one step and never blocks: it resets the answer event, moves the progress bar, and
    // is true once the answers came or the time ran out; call it whenever AnswerFd polls readable
    // and at least every kWaitSlice. ReportAnswered then tells which of the two it was. EndReport
    // closes the exchange and gives SendReport's result.
    bool BeginReport(bool command, uint32_t address, uint32_t data,
                     std::shared_ptr<ReportChain> chain = nullptr);
    bool AdvanceReportWait();
    bool ReportAnswered() const {
        return endedExchange_.load(std::memory_order_acquire) >= openExchange_;
    }
    // Once the open exchange's wait is over: its write failed, so the report never reached the
    // processor (unlike one that went out and was not answered).
    bool ReportNotWritten() const {
        return failedWrite_.load(std::memory_order_acquire) == openExchange_;
    }
    int EndReport();
    // Once AdvanceReportWait said the open exchange has ended: true when the link has sent the
    // next report of the chain and that one is now the open exchange, as after a BeginReport that
    // returned true. False when nothing more was sent; the chain is then let go, and the link asks
    // it for nothing more.
    bool TakeNextReport();
    // Polls readable when an answer or the end of a write may have ended the exchange under way.
    int AnswerFd() const { return answerWake_.Fd(); }
    void DrainAnswerFd() { answerWake_.Drain(); }
    void WriteRegister(uint32_t address, uint32_t data);
    void SendCommand(uint32_t code);
    // The device part of the polling tick, waiting for each answer (see StatusPoll).
    void PollStatus();
    // Clears a filter word's bit in the change mask; true when it was set.
    bool TakeChangeFlag(uint32_t word);
    // Stops and joins both worker threads and cancels the handles; idempotent. The destructor
    // calls it, so the threads never outlive the state they touch.
    void Shutdown();
    bool WorkersRunning() const { return readThread_.joinable() || writeThread_.joinable(); }

    // The link's state, read from any thread. Connected, the counters and the identity are
    // written by the link's own threads only.
    int32_t Connected() const { return connected_.load(std::memory_order_acquire); }
    int32_t WriteBusy() const { return writeBusy_.load(std::memory_order_acquire); }
    uint32_t LastAddress() const { return lastAddress_.load(std::memory_order_acquire); }
    int32_t AckCount() const { return ackCount_.load(std::memory_order_acquire); }
    int32_t RtnCount() const { return rtnCount_.load(std::memory_order_acquire); }
    // 0 until the processor has told its chip identifier.
    uint32_t ChipId() const { return chipId_.load(std::memory_order_acquire); }
    uint32_t FirmwareVersion() const { return firmwareVersion_.load(std::memory_order_acquire); }
    int32_t StatusWord(size_t index) const;  // 0 for an index past the table
    std::array<int32_t, kStatusWords> StatusTable() const;
    // Forgets the identity and the status words, so that the next tick identifies the processor
    // again.
    void ResetIdentity();
    // How many times ConnectDevice has taken a processor: an identification on a connection
    // other than the one before is a processor new to the caller, with a state of its own.
    // User-interface thread.
    uint32_t Connections() const { return connections_; }

    // User-interface thread.
    const std::string& DevicePath() const { return devicePath_; }
    const ReportBytes& OutReport() const { return outReport_; }  // the report last sent
    bool ReadHandleOpen() const { return readHandle_.IsOpen(); }
    bool WriteHandleOpen() const { return writeHandle_.IsOpen(); }
    void SetWaitMode(WaitMode mode) {
        waitMode_ = mode;
        answerWake_.SetEnabled(mode == WaitMode::Event);
    }

  private:
    struct WriteJob {
        std::shared_ptr<hid::Handle> handle;
        ReportBytes bytes{};
        uint64_t exchange = 0;
    };
    // Performs a job's write; a failed one is noted for ReportNotWritten.
    void PerformWrite(const WriteJob& job);

    // Steps of ConnectDevice.
    enum class Search { Found, NotFound, OutOfMemory };
    // DevicePath names what was found, and is left as it was when nothing was.
    Search FindProcessor();
    bool RememberPath(const std::string& path);  // false when the copy cannot be allocated
    bool IsProcessor(const std::string& path);
    void TakeFound();  // connects to the processor at DevicePath
    void OpenHandles();
    // An arrival while none is connected: taken when it is a processor. False with its box when
    // it cannot be.
    bool TakeArrival(const std::string& path, bool ours);
    // After the removal of the connected processor, when others arrived meanwhile: the one
    // removed, back under another node, or else the first other one listed.
    bool TakeListed();
    bool TakeAt(const std::string& path);  // the processor at `path`
    // Started with the first connection; never once Shutdown has begun.
    void StartWorkers();
    void Box(const std::string& text, bool warningIcon);  // the window's box, unless quiet

    void ReportReadThread();
    // Performs each write handed to it (a hidraw write blocks until the transfer is done) and
    // clears WriteBusy when it completes.
    void ReportWriteThread();
    bool Stopping() const { return stop_.load(std::memory_order_acquire); }
    bool HandOffWrite(std::shared_ptr<hid::Handle> handle, std::shared_ptr<ReportChain> chain);
    void WaitForAnswers();
    void SignalAnswer();
    // The reader, once it has counted both answers, and the writer, once a write ended: ends the
    // open exchange if both have happened, and sends the chain's next report, if any (the reader
    // writes it itself, the writer leaves it to its next turn).
    void ExchangeStep(bool onReader);
    void OpenExchangeLocked(bool written, std::shared_ptr<ReportChain> chain);
    void HandleInput(size_t transferred);

    hid::Bus& bus_;
    Ui& ui_;

    std::atomic<int32_t> connected_{0};
    std::atomic<int32_t> writeBusy_{0};
    // The next "write busy" may be shown: a write that stays stuck gets one box, not one after
    // every OK. A completed write, or a new connection, arms it again.
    std::atomic<bool> busyBoxArmed_{true};
    std::atomic<uint32_t> lastAddress_{0};
    std::atomic<int32_t> ackCount_{0};
    std::atomic<int32_t> rtnCount_{0};
    std::atomic<uint32_t> chipId_{0};
    std::atomic<uint32_t> firmwareVersion_{0};
    std::array<std::atomic<int32_t>, kStatusWords> statusTable_{};

    std::string devicePath_;  // user-interface thread only
    std::string lockPath_;    // LockDevice's file for devicePath_; empty: to be asked of the bus
    // An interface arrived while a processor was connected: ours back under a new node before
    // the old node's removal, or another processor, which is not taken from the one connected.
    bool arrivalPassedOver_ = false;
    bool watching_ = false;  // bus notifications registered
    bool quiet_ = false;
    uint32_t connections_ = 0;
    HandleSlot readHandle_;  // empty = not open
    HandleSlot writeHandle_;
    ManualResetEvent readEvent_;   // wakes the reader: a connection, or a read that ended
    ManualResetEvent writeEvent_;  // hands a report to ReportWriteThread
    ReportBytes outReport_{};      // user-interface thread
    ReportBytes inReport_{};       // reader thread
    WaitMode waitMode_ = WaitMode::Event;
    // The exchange BeginReport opened; user-interface thread.
    std::chrono::steady_clock::time_point exchangeStart_;
    bool exchangeHandedOff_ = false;
    // From BeginReport to EndReport: only answers that come meanwhile are ours (the reader drops
    // the others, which answer another program's reports).
    std::atomic<bool> exchangeOpen_{false};

    std::atomic<bool> stop_{false};
    // Signalled by the reader when it has counted both answers and by ReportWriteThread when a
    // write ends; answerWake_ with it, for a waiter in an event loop.
    ManualResetEvent answerEvent_;
    WakeFd answerWake_;

    std::mutex writeMutex_;  // guards the two members below
    std::optional<WriteJob> pendingWrite_;
    std::shared_ptr<hid::Handle> activeWrite_;

    // The exchanges and the chain behind the open one; guarded by writeMutex_.
    uint64_t exchangeCount_ = 0;          // exchanges opened so far, the open one included
    bool exchangeEnded_ = true;           // its answers came and its write completed
    bool exchangeWritten_ = false;        // handed to ReportWriteThread
    std::shared_ptr<ReportChain> chain_;  // asked for the report after the open one
    struct SentAhead {
        uint64_t exchange;
        std::chrono::steady_clock::time_point start;
        ReportBytes bytes;
    };
    std::deque<SentAhead> sentAhead_;  // sent by the link; TakeNextReport not yet called for them
    std::atomic<uint64_t> endedExchange_{0};  // the last exchange that ended
    std::atomic<uint64_t> failedWrite_{0};    // the last exchange whose write failed
    uint64_t openExchange_ = 0;  // the one AdvanceReportWait looks at; user-interface thread

    std::thread writeThread_;
    std::thread readThread_;
};

}  // namespace usb
