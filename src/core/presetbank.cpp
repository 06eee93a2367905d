#include "core/presetbank.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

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

int LoadPresetFile(const std::string& path, PresetBank& bank) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return kLoadNoFile;
    // Anything behind the checksum is never looked at.
    std::vector<uint8_t> bytes(kBankFileSize);
    size_t got = 0;
    while (got < bytes.size()) {
        const size_t n = std::fread(bytes.data() + got, 1, bytes.size() - got, file);
        if (n == 0) break;
        got += n;
    }
    std::fclose(file);
    return DecodeBankFile(bytes.data(), got, bank);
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

int LoadPresetNames(const std::string& path, PresetBank& bank) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return -1;
    // Streamed so that only the first 100 words are ever read, however long the file is.
    ReadNames([file]() -> int { return std::getc(file); }, bank);
    std::fclose(file);
    return 0;
}

}  // namespace velmora
