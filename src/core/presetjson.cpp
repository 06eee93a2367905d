#include "core/presetjson.h"

#include <limits>
#include <nlohmann/json.hpp>

#include "core/entrymap.h"
#include "core/presetnames.h"

namespace velmora {
namespace {

// Ordered, so that refusals are listed in the order of the text.
using Json = nlohmann::ordered_json;

// A whole number's value, clipped into long long so that a huge one is still out of range.
std::optional<long long> WholeNumber(const Json& value) {
    if (value.is_number_unsigned()) {
        const auto u = value.get<uint64_t>();
        return u > static_cast<uint64_t>(std::numeric_limits<long long>::max())
                   ? std::numeric_limits<long long>::max()
                   : static_cast<long long>(u);
    }
    if (value.is_number_integer()) return value.get<long long>();
    return std::nullopt;
}

std::string Shown(const Json& value) {
    std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    constexpr size_t kLongest = 60;
    if (text.size() > kLongest) text = text.substr(0, kLongest) + "...";
    return text;
}

void ReadEntries(const Json& entries, PresetFromJson& out) {
    for (const auto& [name, value] : entries.items()) {
        const GivenEntry given{name, WholeNumber(value), Shown(value), Shown(Json(name))};
        EntryRef ref{};
        const std::string error = CheckGivenEntry(given, true, ref);
        if (error.empty()) {
            out.values.emplace_back(ref, static_cast<int>(*given.number));
        } else {
            out.refused.push_back(error);
        }
    }
}

}  // namespace

std::string PresetToJson(int preset, std::string_view latin1Name, const uint8_t* record) {
    nlohmann::ordered_json entries = nlohmann::ordered_json::object();
    for (const EntryRef& ref : PresetEntries()) {
        entries[ref.Name()] = ShownValue(ref, EntryValue(record, ref));
    }
    const nlohmann::ordered_json doc = {
        {"preset", preset}, {"name", Latin1ToUtf8(latin1Name)}, {"entries", entries}};
    return doc.dump(2) + "\n";
}

PresetFromJson PresetFromJsonText(std::string_view text) {
    PresetFromJson out;
    Json doc;
    try {
        doc = Json::parse(text);
    } catch (const Json::exception& e) {
        out.error = std::string("the preset is not JSON: ") + e.what();
        return out;
    }
    if (!doc.is_object()) {
        out.error = "the preset is not a JSON object";
        return out;
    }
    const auto entries = doc.find("entries");
    if (entries == doc.end() || !entries->is_object()) {
        out.error = "the preset has no \"entries\" object";
        return out;
    }
    for (const auto& [key, value] : doc.items()) {
        if (key == "entries") {
            ReadEntries(value, out);
        } else if (key == "name") {
            std::string latin1;
            const std::string problem = value.is_string()
                                            ? CheckPresetName(value.get<std::string>(), latin1)
                                            : Shown(value) + " is not a text";
            if (problem.empty()) {
                out.name = latin1;
            } else {
                out.refused.push_back("name: " + problem);
            }
        } else if (key == "preset") {
            const std::optional<long long> number = WholeNumber(value);
            if (number && *number >= 0 && *number < kPresetCount) {
                out.preset = static_cast<int>(*number);
            } else {
                out.refused.push_back("preset: " + Shown(value) + " is not 0 to 99");
            }
        } else {
            out.refused.push_back("unknown key " + Shown(Json(key)));
        }
    }
    return out;
}

}  // namespace velmora
