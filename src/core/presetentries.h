// The named entries of the page tables: what a preset record holds, where each entry sits in it,
// and the limits every value from outside (the command line, an imported preset) is checked
// against. Shared by the panel and velmoractl.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/pagetables.h"

namespace velmora {

struct EntryRef {
    int page;   // PageIndex
    int entry;  // index in the page's entries

    const PageTable& Table() const { return TableOf(page); }
    const velmora::Range& Range() const { return Table().entries[entry].range; }
    // The values a user can give: the range, and for a list no more than its items.
    velmora::Range Limits() const;
    std::string Name() const;  // "reverb.time"
    bool InPresets() const { return Table().section.has_value(); }
    bool operator==(const EntryRef&) const = default;
};

// Every entry kept in presets, in tab order of their pages and block order within a page.
const std::vector<EntryRef>& PresetEntries();
// Any page's entry by full name.
std::optional<EntryRef> FindEntry(const std::string& name);

// The value of a preset entry in a record, and storing one (the section byte only; the frame is
// left alone).
int EntryValue(const uint8_t* record, EntryRef ref);
void SetEntryValue(uint8_t* record, EntryRef ref, int value);
// What the panel shows for a stored value: a slider at its nearest limit, a list within its items,
// a check box on for any byte but 0. Always within Limits, so that it can be given back.
int ShownValue(EntryRef ref, int value);
// What the panel shows for the value: "40 (Time:  1.30s)", or just the number when nothing shows
// it.
std::string ValueWithLabel(EntryRef ref, int value);

// "" when `value` is within the entry's limits, else the message for the user, quoting the value as
// `given` when it was clipped on its way in.
std::string RangeError(EntryRef ref, long long value, std::string_view given = {});

// A record as the pages see it: the checksum is checked first, then the signature.
enum class RecordState { Valid, BadChecksum, NoSignature };
RecordState StateOf(const uint8_t* record);
const char* StateText(RecordState state);

// Writes every preset entry of `values` (in PresetEntries order) into the record with its frame:
// signature, fill and checksum, as the pages' Save does.
void WritePreset(uint8_t* record, const std::vector<int>& values);
// The entries' values of a record, in PresetEntries order, as stored.
std::vector<int> ReadPreset(const uint8_t* record);
// The same as the panel shows them (ShownValue).
std::vector<int> ReadShownPreset(const uint8_t* record);
std::vector<int> DefaultPreset();

}  // namespace velmora
