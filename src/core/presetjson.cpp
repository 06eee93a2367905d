#include "core/presetjson.h"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>

#include "core/entrymap.h"
#include "core/format.h"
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

// Where a text stops being JSON, in words: the line and column, and what stands there.
std::string WhereItBreaks(std::string_view text, size_t byte) {
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return "it is empty";
    // The parser counts the byte it stopped at from 1.
    const size_t at = std::min(byte > 0 ? byte - 1 : 0, text.size());
    size_t line = 1, column = 1;
    for (size_t i = 0; i < at; ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    if (at >= text.size()) return Format("it ends too early, at line %zu", line);
    std::string got(text.substr(at, 12));
    got = got.substr(0, got.find('\n'));
    return Format("unexpected %s at line %zu, column %zu", Shown(Json(got)).c_str(), line, column);
}

void ReadEntries(const Json& entries, PresetFromJson& out) {
    std::vector<GivenEntry> given;
    for (const auto& [name, value] : entries.items()) {
        given.push_back({name, WholeNumber(value), Shown(value), Shown(Json(name))});
    }
    const CheckedEntries checked = CheckGivenEntries(given, true);
    out.values.insert(out.values.end(), checked.values.begin(), checked.values.end());
    out.refused.insert(out.refused.end(), checked.refused.begin(), checked.refused.end());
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
    // The keys of each object being read, to find one given twice (the parser keeps the last).
    std::vector<std::pair<std::string, std::set<std::string>>> open;
    std::string lastKey, duplicate;
    const Json::parser_callback_t watch = [&](int, Json::parse_event_t event, Json& parsed) {
        using Event = Json::parse_event_t;
        if (event == Event::object_start) {
            open.emplace_back(lastKey, std::set<std::string>{});
        } else if (event == Event::object_end && !open.empty()) {
            open.pop_back();
        } else if (event == Event::key) {
            lastKey = parsed.get<std::string>();
            if (!open.empty() && !open.back().second.insert(lastKey).second && duplicate.empty()) {
                const std::string& within = open.back().first;
                duplicate = Shown(Json(lastKey)) + " is given twice" +
                            (open.size() > 1 ? " in " + Shown(Json(within)) : std::string());
            }
        }
        return true;
    };
    try {
        doc = Json::parse(text, watch);
    } catch (const Json::parse_error& e) {
        out.error = "the preset is not JSON: " + WhereItBreaks(text, e.byte);
        return out;
    } catch (const Json::exception&) {
        out.error = "the preset is not JSON";
        return out;
    }
    if (!duplicate.empty()) {
        out.error = "the preset gives a key twice: " + duplicate;
        return out;
    }
    if (!doc.is_object()) {
        out.error = "the preset: expected a JSON object, got " + Shown(doc);
        return out;
    }
    const auto entries = doc.find("entries");
    if (entries == doc.end()) {
        out.error = "the preset has no \"entries\"";
        return out;
    }
    if (!entries->is_object()) {
        out.error = "entries: expected an object of entry names and values, got " + Shown(*entries);
        return out;
    }
    for (const auto& [key, value] : doc.items()) {
        if (key == "entries") {
            ReadEntries(value, out);
        } else if (key == "name") {
            std::string latin1;
            const std::string problem = value.is_string()
                                            ? CheckPresetName(value.get<std::string>(), latin1)
                                            : "expected a text, got " + Shown(value);
            if (value.is_string() && value.get<std::string>().empty()) {
                // No name, as a preset of a bank without a names file is exported.
            } else if (problem.empty()) {
                out.name = latin1;
            } else {
                out.refused.push_back("name: " + problem);
            }
        } else if (key == "preset") {
            const std::optional<long long> number = WholeNumber(value);
            if (number && *number >= 0 && *number < kPresetCount) {
                out.preset = static_cast<int>(*number);
            } else {
                out.refused.push_back("preset: expected 0 to 99, got " + Shown(value));
            }
        } else {
            out.refused.push_back("unknown key " + Shown(Json(key)));
        }
    }
    return out;
}

}  // namespace velmora
