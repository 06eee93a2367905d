/*
 * Checks and writes the 256-byte preset frame around one page's section. Reading compares the
 * stored checksum with a fresh sum, then the signature, and copies the section out once both hold.
 * Writing lays down signature, section and fill first and sums last, because the checksum covers
 * them all. Pages share a record, so a writer has to start from its current bytes: those outside
 * its section and the frame are kept and summed as they are.
 */
#include "core/presetrecord.h"

#include <algorithm>
#include <cstring>

#include "core/trace.h"

// Lines are tagged with the calling page's source file, so the file name comes from the caller.
#define RECORD_TRACE(file, ...)                                                       \
    do {                                                                              \
        if constexpr (::trace::Enabled()) ::trace::Emit(file, __LINE__, __VA_ARGS__); \
    } while (0)

namespace velmora {
namespace {

// The sections share the record with the frame; none may reach the fill or the checksum.
constexpr bool InsideFrame(Section s) {
    return s.start >= kSignatureSize && s.start + s.length <= kFillStart;
}
static_assert(InsideFrame(kMiscSection) && InsideFrame(kReverbSection) &&
              InsideFrame(kDelaySection) && InsideFrame(kChorusSection) &&
              InsideFrame(kNoiseGateSection));

}  // namespace

uint32_t RecordChecksum(const uint8_t* record) {
    uint32_t sum = 0;
    // At most 252 * 255 = 64260, so the sum cannot overflow, and the upper two bytes of the stored
    // word are zero in a valid record.
    for (size_t i = 0; i < kChecksumOffset; ++i) sum += record[i];
    return sum;
}

uint32_t StoredChecksum(const uint8_t* record) {
    const uint8_t* p = record + kChecksumOffset;
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

int ReadPresetSection(const uint8_t* record, Section section, uint8_t* entries,
                      const char* traceFile, const char* traceName) {
    if (record == nullptr) return kReadNoRecord;
    const char* file = traceFile != nullptr ? traceFile : "";

    const uint32_t stored = StoredChecksum(record);
    const uint32_t sum = RecordChecksum(record);
    if (stored != sum) {
        RECORD_TRACE(file, "UD CS:%x:%x\n", stored, sum);
        return kReadChecksum;
    }
    // An all-zero record gets this far, since its sum and its stored word are both 0; it is turned
    // away here at byte 0.
    for (size_t i = 0; i < kSignatureSize; ++i) {
        if (record[i] != kPresetSignature[i]) {
            RECORD_TRACE(file, "UD SIGN:%d:%x\n", static_cast<int>(i),
                         static_cast<unsigned>(record[i]));
            return kReadSignature;
        }
    }

    RECORD_TRACE(file, "%s", traceName != nullptr ? traceName : "");
    for (size_t k = 0; k < section.length; ++k) {
        entries[k] = record[section.start + k];
        RECORD_TRACE(file, "[%d]", static_cast<int>(entries[k]));
    }
    RECORD_TRACE(file, "\nUD OK:%x\n", sum);
    return kReadOk;
}

void WritePresetSection(uint8_t* record, Section section, const uint8_t* entries) {
    if (record == nullptr) return;
    std::copy(kPresetSignature.begin(), kPresetSignature.end(), record);
    if (section.length > 0) std::memmove(record + section.start, entries, section.length);
    // The end is inclusive, hence the + 1: 164 bytes, 80 to 243. Bytes 244 to 251 stay as found
    // but still count in the sum.
    std::fill(record + kFillStart, record + kFillEnd + 1, uint8_t{0xFF});

    // Recomputed over everything, including bytes other pages own, so whichever page writes
    // last leaves a record that validates.
    const uint32_t sum = RecordChecksum(record);
    for (size_t i = 0; i < 4; ++i)
        record[kChecksumOffset + i] = static_cast<uint8_t>(sum >> (8 * i));
}

}  // namespace velmora
