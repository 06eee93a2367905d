// The named entries of the page tables as velmoractl sees them: what a preset record holds, where
// each entry sits in it, and the ranges the command line and imported presets are checked against.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/pagetables.h"

namespace ctl {

struct EntryRef {
    int page;   // velmora::PageIndex
    int entry;  // index in the page's entries

    const velmora::PageTable& Table() const { return velmora::TableOf(page); }
    const velmora::Range& Range() const { return Table().entries[entry].range; }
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
// What the panel shows for the value: "40 (Time:  1.30s)", or just the number when nothing shows
// it.
std::string ValueWithLabel(EntryRef ref, int value);

// "" when `value` is within the entry's range, else the message for the user.
std::string RangeError(EntryRef ref, long long value);

// A record as the pages see it: the checksum is checked first, then the signature.
enum class RecordState { Valid, BadChecksum, NoSignature };
RecordState StateOf(const uint8_t* record);
const char* StateText(RecordState state);

// Writes every preset entry of `values` (in PresetEntries order) into the record with its frame:
// signature, fill and checksum, as the pages' Save does.
void WritePreset(uint8_t* record, const std::vector<int>& values);
// The entries' values of a record, in PresetEntries order.
std::vector<int> ReadPreset(const uint8_t* record);
std::vector<int> DefaultPreset();

}  // namespace ctl
