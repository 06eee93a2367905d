// One preset: 256 bytes framed by a signature, a 0xFF fill and a checksum. Each page with a
// section writes the frame together with its own bytes and checks the frame before reading them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace velmora {

inline constexpr size_t kPresetRecordSize = 256;
inline constexpr size_t kSignatureSize = 8;
inline constexpr std::array<uint8_t, kSignatureSize> kPresetSignature = {'K', 'E', 'L', 'V',
                                                                         'O', 'R', '1', '0'};
inline constexpr size_t kFillStart = 80;
inline constexpr size_t kFillEnd = 243;  // inclusive
inline constexpr size_t kChecksumOffset = 252;

// Section starts and lengths of the five pages that keep presets.
struct Section {
    size_t start;
    size_t length;
};
inline constexpr Section kMiscSection{8, 3};
inline constexpr Section kReverbSection{40, 6};
inline constexpr Section kDelaySection{48, 10};
inline constexpr Section kChorusSection{64, 8};
inline constexpr Section kNoiseGateSection{72, 5};
// In record order, between the signature and the fill, none reaching into the next.
static_assert(kSignatureSize <= kMiscSection.start &&
              kMiscSection.start + kMiscSection.length <= kReverbSection.start &&
              kReverbSection.start + kReverbSection.length <= kDelaySection.start &&
              kDelaySection.start + kDelaySection.length <= kChorusSection.start &&
              kChorusSection.start + kChorusSection.length <= kNoiseGateSection.start &&
              kNoiseGateSection.start + kNoiseGateSection.length <= kFillStart);

using PresetRecord = std::array<uint8_t, kPresetRecordSize>;

// 32-bit sum of bytes 0..251 taken as unsigned values.
uint32_t RecordChecksum(const uint8_t* record);
// The checksum word stored at bytes 252..255, least significant byte first.
uint32_t StoredChecksum(const uint8_t* record);

// Results of reading a section, as the pages return them.
inline constexpr int kReadOk = 0;
inline constexpr int kReadNoRecord = -1;
inline constexpr int kReadChecksum = -2;
inline constexpr int kReadSignature = -3;

// Validates the frame (checksum first, then signature) and on success copies the section into
// `entries` (section.length bytes). On failure `entries` is untouched. Emits the page's trace lines
// ("UD CS:%x:%x\n", "UD SIGN:%d:%x\n", the page name, "[%d]" per entry, "\nUD OK:%x\n") tagged with
// `traceFile`.
int ReadPresetSection(const uint8_t* record, Section section, uint8_t* entries,
                      const char* traceFile, const char* traceName);

// Writes the signature, the section bytes, the fill and the checksum; nothing else changes.
void WritePresetSection(uint8_t* record, Section section, const uint8_t* entries);

}  // namespace velmora
