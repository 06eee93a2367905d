// ClassifyInput on a stream of input transfers of any length. Input layout: four bytes of the
// address last sent (most significant first), then transfers, each a length byte followed by that
// many bytes (the last one cut short by the end of the input). The sorting is applied to a link
// state the way the reader applies it, and compared with a state kept by the rules written out
// again here on the raw bytes, without the library's masks.
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_check.h"
#include "usb/report.h"

namespace {

struct LinkState {
    int acks = 0;
    int echoes = 0;
    std::array<uint32_t, 32> status{};
    uint32_t chipId = 0;
    uint32_t firmware = 0;
    bool operator==(const LinkState&) const = default;
};

uint32_t Word(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// What the reader does with a sorted report.
void Apply(const usb::InputReport& in, LinkState& s) {
    if (in.statusReply) {
        s.status[in.statusIndex] = in.report.data;
        if (in.identity == usb::Identity::ChipId) s.chipId = in.report.data;
        if (in.identity == usb::Identity::FirmwareVersion) s.firmware = in.report.data & 0xFFF;
    }
    if (in.answer == usb::Answer::Acknowledgement) ++s.acks;
    if (in.answer == usb::Answer::Echo) ++s.echoes;
}

// The same rules, stated on the bytes.
void Expect(const std::vector<uint8_t>& t, uint32_t last, LinkState& s) {
    if (t.size() != 9) return;
    const uint32_t address = Word(&t[1]);
    const uint32_t data = Word(&t[5]);
    const bool quietBits = ((address >> 6) & 0x1F) == 0;
    const bool ack = quietBits && data == 0xFFFFFFFFu;
    if (ack) ++s.acks;
    if (!ack && address == last) ++s.echoes;
    if ((address >> 31) != 0 && quietBits) {
        s.status[address % 32] = data;
        if (address % 64 == 0) s.chipId = data;
        if (address % 64 == 1) s.firmware = data % 4096;
    }
}

void CheckOne(const std::vector<uint8_t>& t, uint32_t last, const usb::InputReport& in) {
    if (t.size() != usb::kReportSize) {
        const usb::InputReport none;
        FUZZ_REQUIRE(!in.whole);
        FUZZ_REQUIRE(in.answer == usb::Answer::None);
        FUZZ_REQUIRE(!in.statusReply);
        FUZZ_REQUIRE(in.identity == usb::Identity::None);
        FUZZ_REQUIRE(in.report == none.report);
        return;
    }
    FUZZ_REQUIRE(in.whole);
    FUZZ_REQUIRE(in.report.address == Word(&t[1]) && in.report.data == Word(&t[5]));
    // The codec is its own inverse on bytes 1..8; the report number is always written as 0.
    const usb::ReportBytes again = usb::EncodeReport(in.report);
    FUZZ_REQUIRE(again[0] == 0);
    FUZZ_REQUIRE(std::memcmp(again.data() + 1, t.data() + 1, 8) == 0);
    FUZZ_REQUIRE(in.statusIndex < 32);
    if (!in.statusReply) FUZZ_REQUIRE(in.identity == usb::Identity::None);
    if (in.answer == usb::Answer::Echo) FUZZ_REQUIRE(in.report.address == last);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return -1;
    const uint32_t last = Word(data);
    size_t at = 4;

    LinkState sorted, expected;
    while (at < size) {
        const size_t wanted = data[at++];
        const size_t length = wanted < size - at ? wanted : size - at;
        // A buffer of exactly the transfer's length, so that a read past it is caught.
        std::vector<uint8_t> transfer(data + at, data + at + length);
        at += length;

        const LinkState before = sorted;
        const usb::InputReport in = usb::ClassifyInput(transfer.data(), transfer.size(), last);
        CheckOne(transfer, last, in);
        Apply(in, sorted);
        Expect(transfer, last, expected);
        FUZZ_REQUIRE(sorted == expected);
        if (transfer.size() != usb::kReportSize) FUZZ_REQUIRE(sorted == before);
    }
    return 0;
}
