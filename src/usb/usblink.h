// The device link: finding and opening the processor, following its arrival and removal, sending
// register reports and sorting the answers. The main window owns one UsbLink and forwards to it;
// everything here is free of Qt so that it runs under ThreadSanitizer.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "hid/hidbus.h"
#include "usb/devices.h"
#include "usb/event.h"
#include "usb/report.h"

namespace usb {

// Implemented by the main window. Every call comes on the user-interface thread.
class Ui {
  public:
    virtual ~Ui() = default;
    // Modal, owned by the main window, OK button; returns when closed.
    virtual void MessageBox(const std::string& text, bool warningIcon) = 0;
    virtual void SetProgressRange(int low, int high) = 0;
    virtual void SetProgressStep(int step) = 0;
    // Called through the wait for the answers, while the user-interface thread is blocked in it;
    // the window repaints the bar at once only once the wait has lasted a while.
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
    void OpenDevice();
    int ConnectDevice();
    void CloseDevice();
    bool OnDeviceChange(uint32_t eventType, const DeviceBroadcast* data);
    int SendReport(bool command, uint32_t address, uint32_t data);
    void WriteRegister(uint32_t address, uint32_t data);
    void SendCommand(uint32_t code);
    // The device part of the polling tick: identifies the processor while ChipId is 0 (commands
    // 0 and 1, then 8..23 once the chip identifier came), otherwise asks for the change mask
    // (command 7) and fetches each flagged filter word.
    void PollStatus();
    // Stops and joins both worker threads and cancels the handles; idempotent. The destructor
    // calls it, so the threads never outlive the state they touch.
    void Shutdown();
    bool WorkersRunning() const { return readThread_.joinable() || writeThread_.joinable(); }

    std::atomic<int32_t> Connected{0};
    std::atomic<int32_t> WriteBusy{0};
    std::atomic<uint32_t> LastAddress{0};
    std::atomic<int32_t> AckCount{0};
    std::atomic<int32_t> RtnCount{0};
    std::atomic<uint32_t> ChipId{0};
    std::atomic<uint32_t> FirmwareVersion{0};
    std::array<std::atomic<int32_t>, kStatusWords> StatusTable{};

    std::string DevicePath;  // user-interface thread only
    HandleSlot ReadHandle;   // empty = not open
    HandleSlot WriteHandle;
    ManualResetEvent ReadEvent;   // wakes the reader: a connection, or a read that ended
    ManualResetEvent WriteEvent;  // hands a report to WriteDoneThread
    ReportBytes OutReport{};      // user-interface thread
    ReportBytes InReport{};       // reader thread

    WaitMode waitMode = WaitMode::Event;

  private:
    struct WriteJob {
        std::shared_ptr<hid::Handle> handle;
        ReportBytes bytes{};
    };

    // Steps of ConnectDevice.
    bool RememberPath(const std::string& path);  // false when the copy cannot be allocated
    bool IsProcessor(const std::string& path);
    void OpenHandles();

    void ReportReadThread();
    void WriteDoneThread();
    bool Stopping() const { return stop_.load(std::memory_order_acquire); }
    bool HandOffWrite(std::shared_ptr<hid::Handle> handle);
    void WaitForAnswers(std::chrono::steady_clock::time_point start, bool handedOff);
    void HandleInput(size_t transferred);

    hid::Bus& bus_;
    Ui& ui_;
    std::atomic<bool> stop_{false};
    // Signalled by the reader when it has counted both answers and by WriteDoneThread when a
    // write ends.
    ManualResetEvent answerEvent_;

    std::mutex writeMutex_;  // guards the two members below
    std::optional<WriteJob> pendingWrite_;
    std::shared_ptr<hid::Handle> activeWrite_;

    std::thread writeThread_;
    std::thread readThread_;
};

}  // namespace usb
