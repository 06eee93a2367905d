/*
 * Checks entries that come in by name and converts between the values a user gives and those the
 * page blocks hold. CheckGivenEntries puts each entry through CheckGivenEntry and sorts the
 * results into accepted values and refusal lines. BlockValue and UserValue are the two directions
 * of the conversion. StateValue converts as it reads, but SetStateEntry stores what it is given,
 * so its caller has to use BlockValue first.
 */
#include "core/entrymap.h"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <unordered_set>

#include "core/format.h"
#include "core/pagetables.h"

namespace velmora {
namespace {

constexpr int kFbcLock = 2;
constexpr int kFbcBypass = 3;

// An entry's name as it is, anything else quoted.
std::string ShownName(const GivenEntry& given) {
    if (FindEntry(given.name)) return given.name;
    return given.quotedName.empty() ? QuotedName(given.name) : given.quotedName;
}

}  // namespace

std::string QuotedName(std::string_view name) {
    constexpr size_t kLongest = 60;
    std::string text = "\"";
    // The cut counts bytes before escaping, so the result can be longer than 60 characters: a tab
    // alone becomes the four characters \x09.
    for (const char c : name.substr(0, kLongest)) {
        const auto b = static_cast<unsigned char>(c);
        text += b < 0x20 || b == 0x7F ? Format("\\x%02X", b) : std::string(1, c);
    }
    return text + (name.size() > kLongest ? "...\"" : "\"");
}

std::string CheckGivenEntry(const GivenEntry& given, bool presetsOnly, EntryRef& ref) {
    const std::optional<EntryRef> found = FindEntry(given.name);
    if (!found) {
        return "unknown entry " + ShownName(given);
    }
    if (presetsOnly && !found->InPresets()) return given.name + " is not kept in presets";
    if (!given.number) return given.name + ": expected a whole number, got " + given.shown;
    const std::string error = RangeError(*found, *given.number, given.shown);
    if (!error.empty()) return error;
    // Set only on success; after a refusal the caller's entry is as it was.
    ref = *found;
    return "";
}

CheckedEntries CheckGivenEntries(const std::vector<GivenEntry>& given, bool presetsOnly) {
    CheckedEntries out;
    std::unordered_set<std::string_view> seen;
    for (const GivenEntry& g : given) {
        // The set holds views into the given names, which outlive it. A name counts as seen even
        // when its first use is refused, so a repeat is reported as a repeat.
        if (!seen.insert(g.name).second) {
            out.refused.push_back(ShownName(g) + " is given more than once");
            continue;
        }
        EntryRef ref{};
        const std::string error = CheckGivenEntry(g, presetsOnly, ref);
        if (error.empty()) {
            // An empty error means the number is present and within the entry's limits, so it can
            // be read and narrowed to int here.
            out.values.emplace_back(ref, static_cast<int>(*g.number));
        } else {
            out.refused.push_back(error);
        }
    }
    return out;
}

int32_t BlockValue(EntryRef ref, int value) {
    if (ref.page != kPageFbc) return value;
    if (ref.entry == kFbcLock) return FbcLockCode(value);
    if (ref.entry == kFbcBypass) return value == 1 ? kFbcBypassOn : kFbcBypassOff;
    return value;
}

int UserValue(EntryRef ref, int32_t blockValue) {
    if (ref.page == kPageFbc && ref.entry == kFbcLock) {
        // A code that is none of the three shows Un-lock, as the page's slider does.
        for (int p = 0; p < static_cast<int>(std::size(kFbcLockRows)); ++p) {
            // The row's position is the user value: the code in the third row gives 2.
            if (kFbcLockRows[p].code == blockValue) return p;
        }
        return 0;
    }
    // Any code other than the one for on reads as 0, just as BlockValue turns any value but 1 into
    // off.
    if (ref.page == kPageFbc && ref.entry == kFbcBypass) return blockValue == kFbcBypassOn ? 1 : 0;
    return ShownValue(ref, blockValue);
}

int StateValue(const PanelState& state, EntryRef ref) {
    // A negative entry becomes a huge index, which at() rejects with an exception like any other
    // past the end.
    const auto e = static_cast<size_t>(ref.entry);
    switch (ref.page) {
        case kPageEq:
            return UserValue(ref, state.eq.at(e));
        case kPageFbc:
            return UserValue(ref, state.fbc.at(e));
        case kPageNoiseGate:
            return UserValue(ref, state.gate.at(e));
        case kPageReverb:
            return UserValue(ref, state.reverb.at(e));
        case kPageDelay:
            return UserValue(ref, state.delay.at(e));
        case kPageChorus:
            return UserValue(ref, state.chorus.at(e));
        default:
            return UserValue(ref, state.misc.at(e));
    }
}

void SetStateEntry(PanelState& state, EntryRef ref, int32_t blockValue) {
    const auto e = static_cast<size_t>(ref.entry);
    switch (ref.page) {
        case kPageEq:
            state.eq.at(e) = blockValue;
            break;
        case kPageFbc:
            state.fbc.at(e) = blockValue;
            break;
        case kPageNoiseGate:
            // From this page on an entry is kept in one byte, so the value must lie in 0 to 255;
            // 300 would be stored as 44.
            state.gate.at(e) = static_cast<uint8_t>(blockValue);
            break;
        case kPageReverb:
            state.reverb.at(e) = static_cast<uint8_t>(blockValue);
            break;
        case kPageDelay:
            state.delay.at(e) = static_cast<uint8_t>(blockValue);
            break;
        case kPageChorus:
            state.chorus.at(e) = static_cast<uint8_t>(blockValue);
            break;
        default:
            state.misc.at(e) = static_cast<uint8_t>(blockValue);
            break;
    }
}

}  // namespace velmora
