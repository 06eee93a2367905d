// The preset JSON reader on arbitrary text: it never throws; what it accepts is within each entry's
// limits, and a record holding it is written back as JSON that reads again to the same values with
// nothing refused.
#include <nlohmann/json.hpp>
#include <string_view>

#include "core/presetbank.h"
#include "core/presetjson.h"
#include "fuzz_check.h"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const PresetFromJson read = PresetFromJsonText(text);
    // Refusals stay a few lines long, whatever the text.
    FUZZ_REQUIRE(read.error.size() < 300);
    for (const std::string& line : read.refused) FUZZ_REQUIRE(line.size() < 300);
    // Whether the text is JSON at all is what the parser says, short of the limits.
    const bool json = nlohmann::json::accept(text);
    const auto starts = [&](const char* words) { return read.error.rfind(words, 0) == 0; };
    const bool saysNotJson =
        starts("the preset is not JSON") || starts("the preset holds a number too large");
    const bool limit = starts("the preset is nested more than") || starts("the preset is larger");
    if (!limit) FUZZ_REQUIRE(json != saysNotJson);
    if (!read.error.empty()) {
        FUZZ_REQUIRE(read.values.empty() && read.refused.empty() && !read.name);
        return 0;
    }
    PresetRecord record{};
    std::vector<int> values = DefaultPreset();
    const std::vector<EntryRef>& entries = PresetEntries();
    for (const auto& [ref, value] : read.values) {
        FUZZ_REQUIRE(ref.InPresets());
        FUZZ_REQUIRE(RangeError(ref, value).empty());
        for (size_t i = 0; i < entries.size(); ++i) {
            if (entries[i] == ref) values[i] = value;
        }
    }
    if (read.name) FUZZ_REQUIRE(!read.name->empty() && read.name->size() <= kNameLength);
    WritePreset(record.data(), values);
    FUZZ_REQUIRE(StateOf(record.data()) == RecordState::Valid);

    const std::string again =
        PresetToJson(read.preset.value_or(0), read.name.value_or("x"), record.data());
    const PresetFromJson back = PresetFromJsonText(again);
    FUZZ_REQUIRE(back.error.empty() && back.refused.empty());
    FUZZ_REQUIRE(back.values.size() == entries.size());
    for (size_t i = 0; i < entries.size(); ++i) FUZZ_REQUIRE(back.values[i].second == values[i]);
    return 0;
}
