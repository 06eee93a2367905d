// The effect pages as data: each page's entries with their names and ranges, its record section,
// its check boxes, lists and sliders in slider order, and the text each slider's value label shows.
// Qt-free, so that the panel binds these rows to its controls and a command-line program reads
// the same names, ranges and label texts.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/presetrecord.h"

namespace velmora {

struct Range {
    int32_t minimum, byDefault, maximum;
};

// One entry of a page's parameter block, in block order. The full name of an entry is the page's
// name, a dot and the entry's name ("reverb.time").
struct EntryRow {
    std::string name;
    Range range;
};

struct CheckRow {
    int control;
    int entry;
};

struct ListRow {
    int control;
    int entry;
    std::vector<const char*> items;  // inserted by index, 0 first
};

// A label's text from the slider's position and the maximum of the entry's row.
using LabelText = std::function<std::string(int position, int maximum)>;

struct SliderRow {
    int control;
    int entry;         // -1: the slider stands for no entry: no range, no position, stores nothing
    int label;         // control number of the value label
    LabelText text;    // empty: the slider has no draw capture
    std::string name;  // what a screen reader calls the slider; unique within its page
    const char* unit = nullptr;  // said after a value whose label shows no unit ("dB")

    // The value label for a position as a screen reader says it.
    std::string SpokenText(int position, int maximum) const;
};

struct PageTable {
    const char* name;  // prefix of the entry names
    int templateId;
    std::optional<Section> section;  // none: the page keeps nothing in presets
    const char* traceFile;
    const char* traceName;
    int entryBits;  // 8 or 32: the width of the block's entries
    std::vector<EntryRow> entries;
    std::vector<CheckRow> checks;
    std::vector<ListRow> lists;
    std::vector<SliderRow> sliders;  // slider order

    int FindEntry(const std::string& entryName) const;  // -1 when there is none
    const SliderRow* SliderOf(int entry) const;
    const ListRow* ListOf(int entry) const;
    // What the page shows for an entry holding `value`: the value label of its slider, the item of
    // its list, or "on"/"off" for a check box; empty where nothing shows it.
    std::string ValueText(int entry, int value) const;
    // Whether every row indexes inside a block of `blockEntries` entries of `bits` bits: one entry
    // row each, a section of the block's size, and each check, list and slider row on one of them.
    bool FitsBlock(size_t blockEntries, int bits) const;
};

// Stops the program, with a message, when `table` does not fit the block: its rows would then
// read and write beside the block, with bytes from preset files and names from command lines.
void RequireFit(const PageTable& table, size_t blockEntries, int bits);

// Tab order.
enum PageIndex {
    kPageEq,
    kPageFbc,
    kPageNoiseGate,
    kPageReverb,
    kPageDelay,
    kPageChorus,
    kPageMisc
};
inline constexpr int kPageCount = 7;

const PageTable& EqTable();
const PageTable& FbcTable();
const PageTable& NoiseGateTable();
const PageTable& ReverbTable();
const PageTable& DelayTable();
const PageTable& ChorusTable();
const PageTable& MiscTable();
const PageTable& TableOf(int pageIndex);

// The equaliser's bands in block order: band b holds entries 3b (Q position), 3b + 1 (gain
// position) and 3b + 2 (frequency in hertz); Bypass and the store toggle follow the bands.
inline constexpr int kEqBands = 12;
inline constexpr int kEqBandEntries = 3;
constexpr int EqQEntry(int band) {
    return kEqBandEntries * band;
}
constexpr int EqGainEntry(int band) {
    return EqQEntry(band) + 1;
}
constexpr int EqFrequencyEntry(int band) {
    return EqQEntry(band) + 2;
}
// The band that entry `entry` (below kEqBypass) belongs to.
constexpr int EqBandOf(int entry) {
    return entry / kEqBandEntries;
}
inline constexpr int kEqBypass = EqQEntry(kEqBands);
inline constexpr int kEqStore = kEqBypass + 1;
inline constexpr int kEqEntries = kEqStore + 1;
// What the equaliser's positions mean.
double EqQ(int qPosition);
int EqGainDb(int gainPosition);

// The canceller's device codes.
inline constexpr int32_t kFbcUnlock = 0x55555555;
inline constexpr int32_t kFbcActiveLock = static_cast<int32_t>(0xA5A5A5A5);
inline constexpr int32_t kFbcAllLock = static_cast<int32_t>(0xAAAAAAAA);
inline constexpr int32_t kFbcBypassOn = 0x55555555;
inline constexpr int32_t kFbcBypassOff = static_cast<int32_t>(0xA5A5A5A5);
inline constexpr int kFbcEntries = 5;
// The canceller's lock slider: the code each position stands for and what its label says.
struct FbcLockRow {
    int32_t code;
    const char* text;
};
inline constexpr FbcLockRow kFbcLockRows[] = {
    {kFbcUnlock, "Un - lock"},
    {kFbcActiveLock, "Active lock"},
    {kFbcAllLock, "ALL - lock"},
};
// The lock code of a position (0 unlocked, 1 active lock, 2 all locked); kFbcUnlock for a position
// out of range.
int32_t FbcLockCode(int position);

// Each page's parameter block. A page kept in presets holds exactly its record section.
using EqBlock = std::array<int32_t, kEqEntries>;
using FbcBlock = std::array<int32_t, kFbcEntries>;
using NoiseGateBlock = std::array<uint8_t, kNoiseGateSection.length>;
using ReverbBlock = std::array<uint8_t, kReverbSection.length>;
using DelayBlock = std::array<uint8_t, kDelaySection.length>;
using ChorusBlock = std::array<uint8_t, kChorusSection.length>;
using MiscBlock = std::array<uint8_t, kMiscSection.length>;

// The label of canceller filter `index` (0..15) for its status word: "n:fHZ->dB" for the notch
// NotchFromWord (core/response.h) reads in it, or "." when the word holds no filter.
std::string FilterLabelText(int index, uint32_t word);
// The same filter as a screen reader says it: "Filter 3: 807 Hz, -7 dB", or "Filter 3: idle".
std::string FilterSpokenText(int index, uint32_t word);
// What the lock slider is called; its value texts are the rows' texts.
inline constexpr const char* kFbcLockName = "Lock status";

// A value label as a screen reader says it: the words before the colon go (the slider's name
// says them), units are spelt as units ("Thres.: -9.5dB" is "-9.5 dB", "B3: 400HZ" is "400 Hz").
std::string SpokenValue(const std::string& labelText);

}  // namespace velmora
