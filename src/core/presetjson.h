// One preset as JSON, the format velmoractl exports and imports and the panel's Export and Import
// use:
//   {"preset": 3, "name": "Preset4", "entries": {"gate.on": 1, "reverb.time": 60, ...}}
// "entries" holds every entry kept in presets by name (see PresetEntries), with the value the
// panel shows. "preset" says where the preset came from; a reader takes it as a note.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/presetentries.h"

namespace velmora {

// The most any way in takes of a preset's JSON: an export is some 3 KiB.
inline constexpr size_t kPresetJsonLimit = 1 << 20;
// A preset is an object holding the "entries" object; nothing deeper is read.
inline constexpr size_t kPresetJsonDepth = 2;

// The JSON text of the preset held by `record` (its shown values), named `latin1Name`; two spaces
// of indent and a final line end.
std::string PresetToJson(int preset, std::string_view latin1Name, const uint8_t* record);

struct PresetFromJson {
    // What makes the text no preset at all (not JSON, a key given twice in one object, not an
    // object, no "entries" object), in words: where, what was expected, what came; when set,
    // nothing else is.
    std::string error;
    // Every key, entry or value refused, one line each: unknown keys, unknown entries, entries not
    // kept in presets, values that are no whole number or out of the entry's limits, a name the
    // names file cannot hold.
    std::vector<std::string> refused;
    std::vector<std::pair<EntryRef, int>> values;  // the entries accepted, in the text's order
    // Latin-1, when given and accepted; "" is no name (a bank without a names file exports it)
    // and leaves this empty.
    std::optional<std::string> name;
    std::optional<int> preset;  // the note, when a whole number
};

// "" when a text of `size` bytes may be a preset, else why not: every way in says the same.
std::string PresetSizeProblem(size_t size);

// Reads a preset from JSON text; never throws. Text over kPresetJsonLimit, or nested deeper than
// kPresetJsonDepth, is refused as a whole; the work is linear in the text's size.
PresetFromJson PresetFromJsonText(std::string_view text);

}  // namespace velmora
