#include "core/presetbank.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/safefile.h"

namespace velmora {
namespace {

uint32_t ReadLittleEndian(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void WriteLittleEndian(uint32_t value, uint8_t* p) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

// The separators of the "%s" conversion in the C locale; bytes from 0x80 up are word characters.
bool IsSpace(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Fills every name from a byte source (next() gives a byte or EOF). Shared by the file and
// in-memory readers so that both split words identically.
template <typename Next>
void ReadNames(Next next, PresetBank& bank) {
    std::string last;  // the word buffer: keeps the last word once the words run out
    int c = next();
    for (std::string& name : bank.names) {
        while (c != EOF && IsSpace(c)) c = next();
        if (c != EOF) {
            std::string word;
            while (c != EOF && !IsSpace(c)) {
                // Past 127 characters the word is only skipped: its tail is not a name of its own.
                if (word.size() < kWordLength) word.push_back(static_cast<char>(c));
                c = next();
            }
            // The name is zero-terminated in the word buffer, so a zero byte ends it early.
            const size_t end = std::min({word.find('\0'), word.size(), kNameLength});
            last.assign(word, 0, end);
        }
        name = last;
    }
}

// The guarded read of a user file, with what was found recorded in `seen`.
ReadResult ReadSeen(const std::string& path, size_t limit, FileSeen* seen) {
    ReadResult read = ReadFileGuarded(path, limit);
    if (seen != nullptr) {
        seen->exists = read.error != ENOENT;
        seen->hash = ContentHash(read.bytes);
        seen->error = read.error;
        seen->reason = read.reason;
    }
    return read;
}

}  // namespace

uint32_t BankChecksum(const uint8_t* records) {
    uint32_t sum = 0;
    for (size_t i = 0; i < kBankBytes; ++i) {
        sum += records[i];
        sum += records[i];
    }
    return sum;
}

int DecodeBankFile(const uint8_t* data, size_t size, PresetBank& bank) {
    if (data == nullptr) size = 0;
    if (size < 4) return kLoadShort;
    if (ReadLittleEndian(data) != kBankTag) return kLoadBadTag;

    // What arrived goes straight into the bank, even when the file ends early.
    const size_t arrived = std::min(size - 4, kBankBytes);
    std::memcpy(bank.records.data(), data + 4, arrived);
    if (arrived < kBankBytes) return kLoadTruncated;

    if (size < kBankFileSize) return kLoadNoChecksum;
    if (ReadLittleEndian(data + 4 + kBankBytes) != BankChecksum(bank.records.data()))
        return kLoadChecksum;
    return kLoadOk;
}

int LoadPresetFile(const std::string& path, PresetBank& bank, FileSeen* seen) {
    const ReadResult read = ReadSeen(path, kBankReadLimit, seen);
    if (read.error == ENOENT) return kLoadNoFile;
    if (!read.Ok()) return kLoadUnreadable;
    // Anything behind the checksum is never looked at.
    return DecodeBankFile(read.bytes.data(), read.bytes.size(), bank);
}

std::string LoadResultText(int result) {
    switch (result) {
        case kLoadOk:
            return "ok";
        case kLoadNoFile:
            return "no file";
        case kLoadShort:
            return "too short for its tag";
        case kLoadBadTag:
            return "wrong tag";
        case kLoadTruncated:
        case kLoadNoChecksum:
            return "cut";
        case kLoadChecksum:
            return "wrong bank checksum";
        case kLoadUnreadable:
            return "not a readable file";
    }
    return "unknown";
}

std::vector<uint8_t> EncodeBankFile(const PresetBank& bank) {
    std::vector<uint8_t> out(kBankFileSize);
    WriteLittleEndian(kBankTag, out.data());
    std::copy(bank.records.begin(), bank.records.end(), out.begin() + 4);
    WriteLittleEndian(BankChecksum(bank.records.data()), out.data() + 4 + kBankBytes);
    return out;
}

void DecodePresetNames(const uint8_t* data, size_t size, PresetBank& bank) {
    if (data == nullptr) size = 0;
    size_t pos = 0;
    ReadNames([&]() -> int { return pos < size ? data[pos++] : EOF; }, bank);
}

int LoadPresetNames(const std::string& path, PresetBank& bank, FileSeen* seen) {
    const ReadResult read = ReadSeen(path, kNamesReadLimit, seen);
    if (!read.Ok()) return -1;
    DecodePresetNames(read.bytes.data(), read.bytes.size(), bank);
    return 0;
}

}  // namespace velmora
