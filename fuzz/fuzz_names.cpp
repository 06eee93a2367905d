// DecodePresetNames on arbitrary text: every name is at most 32 characters of one word, so it
// never holds white space (or the zero that ends it), and a text without words leaves no names.
#include <memory>

#include "core/presetbank.h"
#include "fuzz_check.h"

using namespace velmora;

namespace {

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto bank = std::make_unique<PresetBank>();
    bank->names.fill("previous");
    DecodePresetNames(data, size, *bank);

    bool anyWord = false;
    for (size_t i = 0; i < size && !anyWord; ++i) anyWord = !IsSpace(static_cast<char>(data[i]));

    for (const std::string& name : bank->names) {
        FUZZ_REQUIRE(name.size() <= kNameLength);
        for (char c : name) FUZZ_REQUIRE(!IsSpace(c) && c != '\0');
        if (!anyWord) FUZZ_REQUIRE(name.empty());
    }
    return 0;
}
