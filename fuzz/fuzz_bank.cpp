// DecodeBankFile on arbitrary bytes: the result must follow from the file's length, tag and
// checksum alone, the bank must hold exactly the record bytes that arrived, and an accepted
// file must come back byte for byte from EncodeBankFile.
#include <cstring>
#include <memory>

#include "core/presetbank.h"
#include "fuzz_check.h"

using namespace velmora;

namespace {

constexpr uint8_t kOld = 0xA5;  // bank contents before the read

uint32_t LittleEndian(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

int ExpectedResult(const uint8_t* data, size_t size) {
    if (size < 4) return kLoadShort;
    if (LittleEndian(data) != kBankTag) return kLoadBadTag;
    if (size < 4 + kBankBytes) return kLoadTruncated;
    if (size < kBankFileSize) return kLoadNoChecksum;
    uint32_t twice = 0;
    for (size_t i = 0; i < kBankBytes; ++i) twice += 2u * data[4 + i];
    return twice == LittleEndian(data + 4 + kBankBytes) ? kLoadOk : kLoadChecksum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto bank = std::make_unique<PresetBank>();
    bank->records.fill(kOld);
    const int result = DecodeBankFile(data, size, *bank);
    FUZZ_REQUIRE(result == ExpectedResult(data, size));

    const bool tagRead = result != kLoadShort && result != kLoadBadTag;
    const size_t arrived = tagRead ? std::min(size - 4, kBankBytes) : 0;
    FUZZ_REQUIRE(arrived == 0 || std::memcmp(bank->records.data(), data + 4, arrived) == 0);
    for (size_t i = arrived; i < kBankBytes; ++i) FUZZ_REQUIRE(bank->records[i] == kOld);

    if (result == kLoadOk) {
        const std::vector<uint8_t> encoded = EncodeBankFile(*bank);
        FUZZ_REQUIRE(encoded.size() == kBankFileSize);
        FUZZ_REQUIRE(std::memcmp(encoded.data(), data, kBankFileSize) == 0);

        auto again = std::make_unique<PresetBank>();
        FUZZ_REQUIRE(DecodeBankFile(encoded.data(), encoded.size(), *again) == kLoadOk);
        FUZZ_REQUIRE(again->records == bank->records);
        FUZZ_REQUIRE(EncodeBankFile(*again) == encoded);
    }
    return 0;
}
