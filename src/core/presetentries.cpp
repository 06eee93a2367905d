/*
 * Turns preset records into lists of entry values and back by walking the page tables. An EntryRef
 * pairs a page with an entry index, and the page's section says where in the record its entries
 * start, one byte each. PresetEntries fixes a single order of refs, and the functions that read,
 * write or default a whole preset match values to refs by position in it. Limits are applied by
 * ShownValue and tested by RangeError; the storing functions do neither.
 */
#include "core/presetentries.h"

#include <algorithm>
#include <cstring>

#include "core/presetrecord.h"

namespace velmora {

velmora::Range EntryRef::Limits() const {
    velmora::Range limits = Range();
    // List values count items from 0, so 5 items cap the maximum at 4; a smaller maximum in the
    // table still wins.
    if (const ListRow* list = Table().ListOf(entry)) {
        limits.maximum = std::min(limits.maximum, static_cast<int32_t>(list->items.size()) - 1);
    }
    return limits;
}

std::string EntryRef::Name() const {
    return std::string(Table().name) + "." + Table().entries[entry].name;
}

const std::vector<EntryRef>& PresetEntries() {
    static const std::vector<EntryRef> entries = [] {
        std::vector<EntryRef> all;
        for (int page = 0; page < kPageCount; ++page) {
            const PageTable& t = TableOf(page);
            // A page without a section has no bytes in the record. Skipping it here is what lets
            // EntryValue and WritePreset use any ref from this list.
            if (!t.section) continue;
            for (size_t e = 0; e < t.entries.size(); ++e)
                all.push_back({page, static_cast<int>(e)});
        }
        return all;
    }();
    return entries;
}

std::optional<EntryRef> FindEntry(const std::string& name) {
    // Only the first dot splits: "reverb.time" looks for entry "time" on page "reverb".
    const size_t dot = name.find('.');
    if (dot == std::string::npos) return std::nullopt;
    const std::string pageName = name.substr(0, dot);
    for (int page = 0; page < kPageCount; ++page) {
        const PageTable& t = TableOf(page);
        if (pageName != t.name) continue;
        const int entry = t.FindEntry(name.substr(dot + 1));
        if (entry >= 0) return EntryRef{page, entry};
    }
    return std::nullopt;
}

int EntryValue(const uint8_t* record, EntryRef ref) {
    // The ref's page must have a section. FindEntry also returns refs to pages without one, so
    // check InPresets first.
    return record[ref.Table().section->start + static_cast<size_t>(ref.entry)];
}

void SetEntryValue(uint8_t* record, EntryRef ref, int value) {
    // Only the low 8 bits are kept, so 256 would be stored as 0; check the range beforehand.
    record[ref.Table().section->start + static_cast<size_t>(ref.entry)] =
        static_cast<uint8_t>(value);
}

int ShownValue(EntryRef ref, int value) {
    const velmora::Range limits = ref.Limits();
    return std::clamp(value, limits.minimum, limits.maximum);
}

std::string ValueWithLabel(EntryRef ref, int value) {
    const std::string label = ref.Table().ValueText(ref.entry, value);
    std::string text = std::to_string(value);
    if (!label.empty()) text += " (" + label + ")";
    return text;
}

std::string RangeError(EntryRef ref, long long value, std::string_view given) {
    const velmora::Range r = ref.Limits();
    if (value >= r.minimum && value <= r.maximum) return "";
    return ref.Name() + ": " + (given.empty() ? std::to_string(value) : std::string(given)) +
           " is out of range " + std::to_string(r.minimum) + ".." + std::to_string(r.maximum);
}

RecordState StateOf(const uint8_t* record) {
    // A record that fails both tests is reported as BadChecksum.
    if (RecordChecksum(record) != StoredChecksum(record)) {
        return RecordState::BadChecksum;
    }
    if (!std::equal(kPresetSignature.begin(), kPresetSignature.end(), record)) {
        return RecordState::NoSignature;
    }
    return RecordState::Valid;
}

const char* StateText(RecordState state) {
    switch (state) {
        case RecordState::Valid:
            return "valid";
        case RecordState::BadChecksum:
            return "bad checksum";
        case RecordState::NoSignature:
            return "unused (no signature)";
    }
    return "";
}

void WritePreset(uint8_t* record, const std::vector<int>& values) {
    const std::vector<EntryRef>& entries = PresetEntries();
    for (int page = 0; page < kPageCount; ++page) {
        const PageTable& t = TableOf(page);
        if (!t.section) continue;
        // Starts zeroed, so section bytes that no entry covers are passed on as 0.
        std::vector<uint8_t> bytes(t.section->length);
        for (size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].page == page) {
                // `values` needs one element for each of PresetEntries, as the index is not
                // checked.
                bytes[static_cast<size_t>(entries[i].entry)] = static_cast<uint8_t>(values[i]);
            }
        }
        WritePresetSection(record, *t.section, bytes.data());
    }
}

std::vector<int> ReadPreset(const uint8_t* record) {
    std::vector<int> values;
    for (const EntryRef& ref : PresetEntries()) values.push_back(EntryValue(record, ref));
    return values;
}

std::vector<int> ReadShownPreset(const uint8_t* record) {
    std::vector<int> values;
    for (const EntryRef& ref : PresetEntries())
        values.push_back(ShownValue(ref, EntryValue(record, ref)));
    return values;
}

std::vector<int> DefaultPreset() {
    std::vector<int> values;
    for (const EntryRef& ref : PresetEntries()) values.push_back(ref.Range().byDefault);
    return values;
}

}  // namespace velmora
