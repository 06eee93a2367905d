// The reader of the file of kept edits on arbitrary text: it never crashes; what it takes is a
// preset of the bank, and writing that back gives a text that reads again to the same edits.
#include <string>
#include <string_view>

#include "core/keptedits.h"
#include "core/presetbank.h"
#include "fuzz_check.h"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // The folder is the text's first line, so that the fuzzer can make it match.
    const std::string_view folder = text.substr(0, text.find('\n'));
    for (const std::string_view which : {folder, std::string_view("/home/u/My Presets")}) {
        const std::optional<KeptEdits> kept = ParseKeptEdits(text, which);
        if (!kept) continue;
        FUZZ_REQUIRE(size <= kKeptEditsLimit);
        FUZZ_REQUIRE(kept->preset >= 0 && kept->preset < kPresetCount);
        const std::string again = KeptEditsText(which, *kept);
        const std::optional<KeptEdits> back = ParseKeptEdits(again, which);
        FUZZ_REQUIRE(back && back->preset == kept->preset && back->record == kept->record);
    }
    // Whatever the folder's bytes, what is written reads back.
    KeptEdits mine;
    mine.preset = static_cast<int>(size % kPresetCount);
    for (size_t i = 0; i < mine.record.size() && i < size; ++i) mine.record[i] = data[i];
    if (text.size() <= 1024) {
        const std::optional<KeptEdits> back = ParseKeptEdits(KeptEditsText(text, mine), text);
        FUZZ_REQUIRE(back && back->preset == mine.preset && back->record == mine.record);
    }
    return 0;
}
