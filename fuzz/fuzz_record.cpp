// ReadPresetSection for every page section on an arbitrary 256-byte record (shorter inputs are
// padded with zeros). The result must follow the checksum-then-signature order; a failed read
// leaves the entries alone; a successful one survives WritePresetSection and reads back the
// same, and the rewritten record stays valid for every page.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "core/presetrecord.h"
#include "core/trace.h"
#include "fuzz_check.h"

using namespace velmora;

namespace {

constexpr Section kSections[] = {kNoiseGateSection, kReverbSection, kDelaySection, kChorusSection,
                                 kMiscSection};
// Filled into the entries before each read, so that a failed read that wrote anything shows up as
// a changed byte.
constexpr uint8_t kUntouched = 0xA5;
// Must be no less than the longest section's length, since reads write into stack arrays of this
// size.
constexpr size_t kMaxSection = 10;

std::atomic<int> traceLines{0};

int ExpectedResult(const PresetRecord& r) {
    uint32_t sum = 0;
    for (size_t i = 0; i < kChecksumOffset; ++i) sum += r[i];
    // Lowest byte first: 01 02 00 00 is 513. The top byte is widened before its shift, which could
    // overflow a signed int.
    const uint32_t stored =
        r[252] | r[253] << 8 | r[254] << 16 | static_cast<uint32_t>(r[255]) << 24;
    // The checksum decides first, so a record with both wrong expects kReadChecksum. An empty
    // input becomes all zeros, whose sum 0 matches the stored 0, and goes on to the signature.
    if (sum != stored) return kReadChecksum;
    return std::equal(kPresetSignature.begin(), kPresetSignature.end(), r.begin()) ? kReadOk
                                                                                   : kReadSignature;
}

int Read(const PresetRecord& r, Section s, uint8_t* entries) {
    return ReadPresetSection(r.data(), s, entries, "fuzz", "Page:");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    trace::SetSink([](const trace::Line&) { traceLines.fetch_add(1, std::memory_order_relaxed); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    PresetRecord record{};
    // Input beyond the record's size is ignored.
    std::memcpy(record.data(), data, std::min(size, record.size()));
    const int expected = ExpectedResult(record);

    for (const Section& section : kSections) {
        uint8_t entries[kMaxSection];
        std::fill(std::begin(entries), std::end(entries), kUntouched);
        // Reset for each section, so that the count belongs to one read.
        traceLines.store(0, std::memory_order_relaxed);
        const int result = Read(record, section, entries);
        FUZZ_REQUIRE(result == expected);
        if (trace::Enabled()) {
            const int lines = traceLines.load(std::memory_order_relaxed);
            // A successful read traces one line per entry and two more, so 12 for a section of 10;
            // a failed read traces just one.
            FUZZ_REQUIRE(lines == (result == kReadOk ? static_cast<int>(section.length) + 2 : 1));
        }
        if (result != kReadOk) {
            for (uint8_t e : entries) FUZZ_REQUIRE(e == kUntouched);
            continue;
        }
        FUZZ_REQUIRE(std::memcmp(entries, record.data() + section.start, section.length) == 0);

        PresetRecord copy = record;
        WritePresetSection(copy.data(), section, entries);
        // The entries written are those just read, so only the fill range may differ. The checksum
        // bytes are left out because the new fill can change the sum.
        for (size_t i = 0; i < kChecksumOffset; ++i) {
            if (i < kFillStart || i > kFillEnd)
                FUZZ_REQUIRE(copy[i] == record[i]);
            else
                FUZZ_REQUIRE(copy[i] == 0xFF);
        }
        // Reading checks the checksum first, so kReadOk here also shows that the write brought it
        // up to date.
        for (const Section& other : kSections) {
            uint8_t again[kMaxSection];
            FUZZ_REQUIRE(Read(copy, other, again) == kReadOk);
            const uint8_t* want =
                other.start == section.start ? entries : record.data() + other.start;
            FUZZ_REQUIRE(std::memcmp(again, want, other.length) == 0);
        }
    }
    return 0;
}
