// The entries a caller hands in (a script's map on the session bus), as lines "name=value": each
// is accepted or refused exactly once, what is accepted is within its entry's limits and goes
// through the canceller's codes and back unchanged, and the map check accepts and refuses what
// the preset import does from the same entries.
#include <cerrno>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "core/entrymap.h"
#include "core/presetjson.h"
#include "fuzz_check.h"

using namespace velmora;

namespace {

std::vector<GivenEntry> Decode(const uint8_t* data, size_t size) {
    std::vector<GivenEntry> given;
    const std::string text(reinterpret_cast<const char*>(data), size);
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        const size_t equals = line.find('=');
        GivenEntry g{line.substr(0, equals), std::nullopt, {}};
        if (equals != std::string::npos) {
            g.shown = line.substr(equals + 1);
            errno = 0;
            char* stop = nullptr;
            const long long n = std::strtoll(g.shown.c_str(), &stop, 10);
            if (!g.shown.empty() && *stop == '\0' && errno == 0) g.number = n;
        }
        given.push_back(g);
    }
    return given;
}

bool Plain(const std::string& s) {
    for (const char c : s) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b >= 0x7F || c == '"' || c == '\\') return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<GivenEntry> given = Decode(data, size);
    for (const bool presetsOnly : {false, true}) {
        const CheckedEntries checked = CheckGivenEntries(given, presetsOnly);
        FUZZ_REQUIRE(checked.values.size() + checked.refused.size() == given.size());
        std::set<std::string> names;
        for (const auto& [ref, value] : checked.values) {
            FUZZ_REQUIRE(names.insert(ref.Name()).second);
            const Range limits = ref.Limits();
            FUZZ_REQUIRE(value >= limits.minimum && value <= limits.maximum);
            FUZZ_REQUIRE(!presetsOnly || ref.InPresets());
            FUZZ_REQUIRE(UserValue(ref, BlockValue(ref, value)) == value);
        }
        for (const std::string& line : checked.refused) {
            FUZZ_REQUIRE(!line.empty());
        }
    }
    // The same entries as a preset's JSON: the import accepts exactly what the map check does.
    std::vector<GivenEntry> unique;
    std::set<std::string> seen;
    nlohmann::ordered_json entries = nlohmann::ordered_json::object();
    for (const GivenEntry& g : given) {
        if (!Plain(g.name) || !g.number || !seen.insert(g.name).second) continue;
        unique.push_back(g);
        entries[g.name] = *g.number;
    }
    const PresetFromJson doc =
        PresetFromJsonText(nlohmann::ordered_json{{"entries", entries}}.dump());
    const CheckedEntries checked = CheckGivenEntries(unique, true);
    FUZZ_REQUIRE(doc.error.empty());
    FUZZ_REQUIRE(doc.values == checked.values);
    // The texts differ only in how a long unknown name is cut.
    FUZZ_REQUIRE(doc.refused.size() == checked.refused.size());
    return 0;
}
