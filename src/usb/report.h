// RegisterReport: the 9-byte HID report exchanged with the processor in both directions, and the
// sorting of an input report into acknowledgement, echo and status reply. Pure functions, so that
// fuzzers and tests can drive them without a device.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace usb {

// Report number 0, then the payload: the address word and the data word, most significant byte
// first.
inline constexpr size_t kPayloadSize = 8;
inline constexpr size_t kReportSize = 1 + kPayloadSize;
using ReportBytes = std::array<uint8_t, kReportSize>;

inline constexpr uint32_t kCommandFlag = 0x80000000u;  // address bit 31: command / status reply
inline constexpr uint32_t kNotStatusMask = 0x7C0u;   // bits 10..6: zero in acks and status replies
inline constexpr uint32_t kStatusIndexMask = 0x1Fu;  // which status word a reply fills
inline constexpr uint32_t kIdentityMask = 0x3Fu;     // 0 chip identifier, 1 firmware version
inline constexpr uint32_t kAckData = 0xFFFFFFFFu;
inline constexpr uint32_t kFirmwareVersionMask = 0xFFFu;
inline constexpr int kStatusWords = 32;

struct RegisterReport {
    uint32_t address = 0;
    uint32_t data = 0;
    friend bool operator==(const RegisterReport&, const RegisterReport&) = default;
};

ReportBytes EncodeReport(const RegisterReport& report);
// Reads bytes 1..8 of a whole report; byte 0 (the report number) is not looked at.
RegisterReport DecodeReport(const uint8_t* bytes);

enum class Answer {
    None,
    Acknowledgement,
    Echo,
};

enum class Identity {
    None,
    ChipId,
    FirmwareVersion,
};

struct InputReport {
    bool whole = false;  // exactly kReportSize bytes; any other transfer is dropped
    RegisterReport report;
    Answer answer = Answer::None;
    bool statusReply = false;  // the data word goes into the status table at statusIndex
    uint32_t statusIndex = 0;
    Identity identity = Identity::None;  // only set for status replies
};

// `lastAddress` is the address word (command flag included) of the report last sent.
InputReport ClassifyInput(const uint8_t* bytes, size_t length, uint32_t lastAddress);

}  // namespace usb
