// The simulated audio processor: answers every whole report with an acknowledgement (address 0,
// data 0xFFFFFFFF) and then an echo of a register write or the status reply to a command, keeps
// the 32 status words with a canceller model behind words 8..23, and records what it receives.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "core/pushes.h"
#include "sim/canceller.h"
#include "sim/simdevice.h"
#include "usb/devices.h"
#include "usb/report.h"

namespace sim {

inline constexpr uint32_t kRegisterBypass = velmora::reg::kFbcBypass;
inline constexpr uint32_t kRegisterLock = velmora::reg::kFbcLock;
inline constexpr uint32_t kRegisterClean = velmora::reg::kFbcClean;
inline constexpr uint32_t kRegisterBand = velmora::reg::kFbcBand;

struct ProcessorConfig {
    hid::Attributes attributes{usb::kVendorId1, 0x0009, 0x0100};
    uint32_t chipId = 0x564C4D31;  // "VLM1"
    uint32_t firmwareVersion = 0x123;
    uint64_t seed = 1;
};

struct ReceivedReport {
    Clock::time_point when;
    std::vector<uint8_t> bytes;  // as written, report number first
    // The words of a whole report; zero for a transfer of another length.
    uint32_t address = 0;
    uint32_t data = 0;
};

class SimProcessor : public SimDevice {
  public:
    explicit SimProcessor(ProcessorConfig config = {});

    // Time from receiving a report to its answers; 0 answers at once.
    void SetAnswerDelay(std::chrono::microseconds delay);
    void SetNoAnswer(bool on);
    void SetAckOnly(bool on);
    // Writes to one register are still carried out, but answered only after `delay`, or never
    // (nothing): a flash write that outlasts the host's wait, or an answer lost. Other reports are
    // answered as before. `address` 0 ends it.
    void SetSlowRegister(uint32_t address, std::optional<std::chrono::microseconds> delay);
    // Answers are cut or zero-padded to this many bytes (9 is a whole report).
    void SetAnswerLength(size_t length);

    std::vector<ReceivedReport> Received() const;
    void ClearReceived();
    uint32_t StatusWord(int index) const;
    void SetStatusWord(int index, uint32_t value);
    // Lets the canceller adapt for a number of steps, as a processor that has been listening for a
    // while before the panel starts.
    void Adapt(int steps);
    // The register file: every register written, unknown ones included, with its last value.
    std::optional<uint32_t> Register(uint32_t address) const;
    std::map<uint32_t, uint32_t> Registers() const;
    // How many writes to a register it has carried out: a clean or a store acts each time.
    int WriteCount(uint32_t address) const;
    // Keeps only the newest `limit` received reports (0: all), so a long run stays small.
    void SetReceivedLimit(size_t limit);
    bool Bypass() const;
    LockMode Lock() const;
    uint32_t Band() const;

  protected:
    void OnOutputLocked(const uint8_t* data, size_t length, Clock::time_point when) override;

  private:
    void ApplyRegisterLocked(uint32_t address, uint32_t data);
    void MarkChangedLocked(uint32_t filterMask);
    void AnswerLocked(const usb::RegisterReport& report, Clock::time_point due);

    CancellerModel canceller_;
    std::vector<uint32_t> status_;
    std::vector<ReceivedReport> received_;
    size_t receivedLimit_ = 0;
    std::map<uint32_t, uint32_t> registers_;
    std::map<uint32_t, int> writeCounts_;
    std::chrono::microseconds delay_{0};
    bool noAnswer_ = false;
    bool ackOnly_ = false;
    uint32_t slowRegister_ = 0;
    std::optional<std::chrono::microseconds> slowDelay_;
    size_t answerLength_ = usb::kReportSize;
};

}  // namespace sim
