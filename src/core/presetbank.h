// The bank of 100 presets and its two files, preset.dat and presetname.txt.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/presetrecord.h"

namespace velmora {

inline constexpr int kPresetCount = 100;
inline constexpr size_t kBankBytes = kPresetCount * kPresetRecordSize;  // 25,600
inline constexpr size_t kBankFileSize = 4 + kBankBytes + 4;             // 25,608
inline constexpr uint32_t kBankTag = 0x55AA0002;
inline constexpr size_t kBankTailLimit = 65536;  // bytes past the checksum a bank file may carry
inline constexpr size_t kBankReadLimit = kBankFileSize + kBankTailLimit;
// 100 names of 127 characters with generous room between them; a larger names file is not one.
inline constexpr size_t kNamesReadLimit = 1 << 20;
inline constexpr size_t kNameLength = 32;   // characters kept of a name
inline constexpr size_t kWordLength = 127;  // characters taken of a word

struct PresetBank {
    std::array<uint8_t, kBankBytes> records{};
    // Names as ISO 8859-1 bytes (each byte is one character), at most 32 of them.
    std::array<std::string, kPresetCount> names{};
    int current = 0;
    int stepLimit = 24;

    uint8_t* Record(int index) {
        return records.data() + static_cast<size_t>(index) * kPresetRecordSize;
    }
    const uint8_t* Record(int index) const {
        return records.data() + static_cast<size_t>(index) * kPresetRecordSize;
    }
};

// Each record byte counted twice, as a 32-bit sum.
uint32_t BankChecksum(const uint8_t* records);

// Results of LoadPresetFile.
inline constexpr int kLoadOk = 0;
inline constexpr int kLoadNoFile = -1;
inline constexpr int kLoadShort = -2;
inline constexpr int kLoadBadTag = -3;
inline constexpr int kLoadTruncated = -4;
inline constexpr int kLoadNoChecksum = -5;
inline constexpr int kLoadChecksum = -6;
// There is something at the path, but no bank can be read from it: a folder, FIFO or device, a
// file larger than kBankReadLimit, or a read error.
inline constexpr int kLoadUnreadable = -7;

// What a reader found at a path, to tell later whether another program has changed the file.
struct FileSeen {
    bool exists = false;
    uint64_t hash = 0;   // ContentHash of the bytes read
    int error = 0;       // errno-like, when the file could not be read (ENOENT when absent)
    std::string reason;  // for messages, when it could not be read

    bool SameContents(const FileSeen& other) const {
        return exists == other.exists && hash == other.hash && error == other.error;
    }
};

// Decodes file bytes into the bank's records, exactly as reading the file would: the record bytes
// that arrived stay in the bank even when the result is -4 or -6. Returns 0 or -2..-6.
int DecodeBankFile(const uint8_t* data, size_t size, PresetBank& bank);
// Reads `path` (normally "preset.dat") into the bank through the guarded reader: -1 when there is
// no file, -7 when what is there cannot be read as one, else DecodeBankFile's result. `seen`, when
// given, receives what was found.
int LoadPresetFile(const std::string& path, PresetBank& bank, FileSeen* seen = nullptr);
// The result of DecodeBankFile or LoadPresetFile in words, for messages: "ok", "cut", ...
std::string LoadResultText(int result);

// The 25,608 bytes of preset.dat for the bank's records.
std::vector<uint8_t> EncodeBankFile(const PresetBank& bank);

// Parses names the way the "%s" conversion reads words: white-space separated, at most 127
// characters taken of a word and the rest of an over-long word skipped; the first 32 characters
// become the name. When the words run out, the remaining names repeat the last word read.
void DecodePresetNames(const uint8_t* data, size_t size, PresetBank& bank);
// Reads `path` (normally "presetname.txt") through the guarded reader; -1 when it cannot be read
// (no file, not a regular file, larger than kNamesReadLimit: names unchanged), else 0.
int LoadPresetNames(const std::string& path, PresetBank& bank, FileSeen* seen = nullptr);

}  // namespace velmora
