/*
 * Converts register reports to and from their nine bytes and sorts an incoming transfer by its
 * address and data words. ClassifyInput checks the length before it calls DecodeReport, which
 * relies on its caller for nine readable bytes.
 */
#include "usb/report.h"

namespace usb {

ReportBytes EncodeReport(const RegisterReport& report) {
    ReportBytes out{};
    for (int i = 0; i < 4; ++i) {
        // Shifts run 24, 16, 8, 0: address 0x80000007 becomes 80 00 00 07 in bytes 1 to 4.
        const int shift = 24 - 8 * i;
        out[1 + i] = static_cast<uint8_t>(report.address >> shift);
        out[5 + i] = static_cast<uint8_t>(report.data >> shift);
    }
    return out;
}

RegisterReport DecodeReport(const uint8_t* bytes) {
    RegisterReport r;
    for (int i = 0; i < 4; ++i) {
        r.address = (r.address << 8) | bytes[1 + i];
        r.data = (r.data << 8) | bytes[5 + i];
    }
    return r;
}

InputReport ClassifyInput(const uint8_t* bytes, size_t length, uint32_t lastAddress) {
    InputReport in;
    if (bytes == nullptr || length != kReportSize) return in;
    in.whole = true;
    in.report = DecodeReport(bytes);
    const uint32_t address = in.report.address;
    const bool noStatusBits = (address & kNotStatusMask) == 0;

    // Tested before the echo, so such a report counts as an acknowledgement even when its address
    // equals lastAddress.
    if (noStatusBits && in.report.data == kAckData) {
        in.answer = Answer::Acknowledgement;
    } else if (address == lastAddress) {
        in.answer = Answer::Echo;
    }

    // Independent of the counting above: an acknowledgement with bit 31 is stored as well.
    if ((address & kCommandFlag) != 0 && noStatusBits) {
        in.statusReply = true;
        // Five bits here, six for the identity: 0x80000021 fills word 1 but is no FirmwareVersion.
        in.statusIndex = address & kStatusIndexMask;
        const uint32_t identity = address & kIdentityMask;
        if (identity == 0) {
            in.identity = Identity::ChipId;
        } else if (identity == 1) {
            in.identity = Identity::FirmwareVersion;
        }
    }
    return in;
}

}  // namespace usb
