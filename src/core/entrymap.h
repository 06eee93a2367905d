// Entries handed in by name from outside the panel (an imported preset, a script on the session
// bus): one check for each entry, shared by every way in, and the values the panel's blocks hold
// for the values a user gives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/presetentries.h"
#include "core/pushes.h"

namespace velmora {

// One entry as given: its name, its value when it is a whole number (clipped into long long), and
// how to quote the value when it is refused.
struct GivenEntry {
    std::string name;
    std::optional<long long> number;
    std::string shown;
    std::string quotedName = {};  // the name as a refusal quotes it; empty: in quotes, escaped
};

// A string from outside in one line of a message, whatever it holds: quoted, control characters
// as \xNN, cut after 60 bytes with "...".
std::string QuotedName(std::string_view name);

// "" and the entry, or the line that says why it is refused: unknown, not kept in presets (when
// `presetsOnly`), no whole number, out of the entry's limits.
std::string CheckGivenEntry(const GivenEntry& given, bool presetsOnly, EntryRef& ref);

struct CheckedEntries {
    std::vector<std::pair<EntryRef, int>> values;  // accepted, in the order given
    std::vector<std::string> refused;              // one line each, in the order given
};

// Every entry of a map checked; a name given twice is refused the second time.
CheckedEntries CheckGivenEntries(const std::vector<GivenEntry>& given, bool presetsOnly);

// The value a page's block holds for a value a user gives (the canceller's lock and bypass are
// device codes), and back. A block value no user value stands for gives the entry's nearest.
int32_t BlockValue(EntryRef ref, int value);
int UserValue(EntryRef ref, int32_t blockValue);
// The user value of an entry in the panel's state, and setting an entry's block value.
int StateValue(const PanelState& state, EntryRef ref);
void SetStateEntry(PanelState& state, EntryRef ref, int32_t blockValue);

}  // namespace velmora
