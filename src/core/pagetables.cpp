/*
 * Builds one PageTable per effect page and turns entry values into the texts that are shown and
 * spoken. The Make functions list entries, controls and label callbacks; Checked holds each result
 * against its block type, and TableOf keeps them in one static array built on first use. Rows name
 * their entry by its index, so moving an entry means renumbering the check, list and slider rows
 * that point at it. ValueText goes from an entry to the row showing it and calls that row's text;
 * SpokenValue reworks such a label for a screen reader.
 */
#include "core/pagetables.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "core/format.h"
#include "core/response.h"

namespace velmora {
namespace {

// Label texts that several pages share.
std::string Percent(const char* name, int p, int max) {
    // Integer division drops the fraction: 10 of 32 gives 31%. The maximum must not be 0.
    return Format("%s: %d%%", name, p * 100 / max);
}
// Position 0 stands for -100 dB; the others step by half a decibel up to 0 dB at the maximum.
std::string Decibels(const char* name, int p, int max) {
    if (p == 0) return Format("%s: %ddB", name, -100);
    // With a maximum of 100, position 81 gives (81 - 100) * 0.5 = -9.5dB. The lowest step is a
    // jump: position 1 is -49.5dB, position 0 is -100dB.
    return Format("%s: %5.1fdB", name, static_cast<double>(p - max) * 0.5);
}

constexpr Range kOnOff{0, 0, 1};

PageTable MakeEqTable() {
    struct Band {
        const char* name;
        int frequencySlider, frequencyLabel, qSlider, qLabel, gainSlider, gainLabel;
        int32_t defaultFrequency;
    };
    // The pass filters' gain sliders stay hidden and have no label.
    static constexpr Band kBands[kEqBands] = {
        {"lpf", 1037, 1036, 1083, 1064, 1113, 0, 20000},
        {"hpf", 1039, 1038, 1085, 1084, 1114, 0, 20},
        {"b1", 1001, 1011, 1063, 1065, 1087, 1089, 100},
        {"b2", 1002, 1013, 1068, 1066, 1092, 1090, 200},
        {"b3", 1003, 1014, 1070, 1067, 1094, 1091, 400},
        {"b4", 1004, 1015, 1072, 1069, 1096, 1093, 800},
        {"b5", 1005, 1016, 1074, 1071, 1098, 1095, 1000},
        {"b6", 1006, 1017, 1076, 1073, 1100, 1097, 2000},
        {"b7", 1007, 1018, 1078, 1075, 1102, 1099, 4000},
        {"b8", 1008, 1019, 1080, 1077, 1104, 1101, 6000},
        {"b9", 1009, 1020, 1082, 1079, 1106, 1103, 10000},
        {"b10", 1010, 1021, 1086, 1081, 1110, 1105, 16000},
    };
    static constexpr const char* kCaptions[kEqBands] = {"LPF", "HPF", "B1", "B2", "B3", "B4",
                                                        "B5",  "B6",  "B7", "B8", "B9", "B10"};
    // Bypass is entry 36, right after twelve bands of three entries; with the store toggle the
    // page has 38 entries of 32 bits. It has no record section.
    PageTable t{"eq", 129, std::nullopt, "src/ineqdlg", "", 32, {}, {{1107, kEqBypass}}, {}, {}};
    for (int b = 0; b < kEqBands; ++b) {
        const Band& band = kBands[b];
        // The first two rows of kBands are the pass filters; kCaptions follows the same order, so
        // both arrays must be changed together.
        const bool pass = b < 2;
        const std::string name = band.name;
        // Q, gain, frequency is the order that EqQEntry, EqGainEntry and EqFrequencyEntry compute
        // with; another order here would bind each slider to a wrong entry without failing the
        // size check.
        t.entries.push_back({name + ".q", {4, 64, 124}});
        // Positions, not decibels: EqGainDb turns 40..88 into -24..24, the default 64 into 0 and
        // the pass filters' 58 into -6.
        t.entries.push_back({name + ".gain", {40, pass ? 58 : 64, 88}});
        t.entries.push_back({name + ".freq", {20, band.defaultFrequency, 20000}});

        const char* caption = kCaptions[b];
        const std::string spoken = caption;
        t.sliders.push_back({band.qSlider, EqQEntry(b), band.qLabel,
                             [](int p, int) { return Format("Q:%5.3f", EqQ(p)); }, spoken + " Q"});
        if (pass) {
            // Without a text, SliderOf passes over this row, so ValueText returns an empty string
            // for a pass filter's gain.
            t.sliders.push_back({band.gainSlider, EqGainEntry(b), 0, {}, spoken + " gain"});
        } else {
            // The label shows a bare number, hence the unit in the row: "Gain: -6" is spoken as
            // "-6 dB".
            t.sliders.push_back({band.gainSlider, EqGainEntry(b), band.gainLabel,
                                 [](int p, int) { return Format("Gain: %d", EqGainDb(p)); },
                                 spoken + " gain", "dB"});
        }
        // The position is the frequency itself in hertz. The callback outlives this function; the
        // captured caption stays valid because it points to a string literal.
        t.sliders.push_back({band.frequencySlider, EqFrequencyEntry(b), band.frequencyLabel,
                             [caption](int p, int) { return Format("%s: %dHZ", caption, p); },
                             spoken + " frequency"});
    }
    t.entries.push_back({"bypass", kOnOff});
    t.entries.push_back({"store", kOnOff});
    return t;
}

// Only the two frequencies have rows here, so ValueText is empty for lock, bypass and clean. The
// bypass default is a device code outside the row's 0..1, and clamping it into the range would
// change it.
PageTable MakeFbcTable() {
    return {"fbc",
            135,
            std::nullopt,
            "src/dfbc",
            "",
            32,
            {
                {"lpf", {20, 20000, 20000}},
                {"hpf", {20, 20, 20000}},
                {"lock", {0, 0, 2}},  // a lock code; 0 until the lock slider first draws
                {"bypass", {0, kFbcBypassOn, 1}},
                {"clean", kOnOff},
            },
            {},
            {},
            {
                {1111, 0, 1109, [](int p, int) { return Format("LPF: %dHZ", p); }, "LPF frequency"},
                {1112, 1, 1110, [](int p, int) { return Format("HPF: %dHZ", p); }, "HPF frequency"},
            }};
}

// Sliders stand in slider order with their entry index as second member. The default threshold 10
// reads (10 - 100) * 0.5 = -45.0dB.
PageTable MakeNoiseGateTable() {
    return {
        "gate",
        130,
        kNoiseGateSection,
        "src/noisegatedlg",
        "NoiseGate:",
        8,
        {
            {"on", kOnOff},
            {"attack", {0, 50, 100}},
            {"release", {0, 50, 100}},
            {"window", {0, 50, 100}},
            {"threshold", {0, 10, 100}},
        },
        {{1056, 0}},
        {},
        {
            {1063, 1, 1059, [](int p, int) { return Format("A.T.: %dms", p); }, "Attack time"},
            {1064, 2, 1060, [](int p, int) { return Format("R.T.: %dms", p); }, "Release time"},
            {1062, 3, 1058, [](int p, int) { return Format("Window: %dms", p); }, "Window"},
            {1061, 4, 1057, [](int p, int max) { return Decibels("Thres.", p, max); }, "Threshold"},
        }};
}

// The last two sliders carry entry -1, which FitsBlock lets through for sliders alone, and have no
// text.
PageTable MakeReverbTable() {
    return {"reverb",
            132,
            kReverbSection,
            "src/reverbdlg",
            "Reverb:",
            8,
            {
                {"on", kOnOff},
                {"downsample", kOnOff},
                {"early", kOnOff},
                {"time", {0, 40, 100}},
                {"room", {0, 70, 100}},
                {"volume", {0, 80, 100}},
            },
            {{1065, 0}, {1076, 1}, {1077, 2}},
            {},
            {
                {1067, 3, 1066,
                 [](int p, int max) {
                     // The time grows exponentially with the position: 0 gives 1 - 0.97 = 0.03s,
                     // the default 40 of 100 gives 60^0.2 - 0.97 = 1.30s, and 100 gives 60^0.5 -
                     // 0.97 = 6.78s.
                     return Format("Time: %5.2fs",
                                   std::pow(60.0, static_cast<double>(p) / 2.0 / max) - 0.97);
                 },
                 "Time"},
                {1070, 4, 1068, [](int p, int max) { return Percent("RoomSize", p, max); },
                 "Room size"},
                {1071, 5, 1069, [](int p, int max) { return Percent("Vol", p, max); }, "Volume"},
                // The pre-delay group: disabled, bound to nothing.
                {1073, -1, 0, {}, "Pre-delay feedback"},
                {1075, -1, 0, {}, "Pre-delay time"},
            }};
}

PageTable MakeDelayTable() {
    // Shown as a fraction of the row's maximum, so the default 25 of the first delay reads "Beat:
    // 25/32".
    const auto beat = [](int p, int max) { return Format("Beat: %d/%d", p, max); };
    const auto feedback = [](int p, int max) { return Percent("Feedback", p, max); };
    return {"delay",
            133,
            kDelaySection,
            "src/delaydlg",
            "Delay:",
            8,
            {
                {"on", kOnOff},
                {"type", {0, 0, 4}},
                {"volume", {0, 50, 100}},
                {"bpm", {1, 60, 240}},
                {"beat1", {0, 25, 32}},
                {"beat2", {0, 0, 32}},
                {"beat3", {0, 0, 32}},
                {"repeats1", {0, 10, 100}},
                {"repeats2", {0, 0, 100}},
                {"repeats3", {0, 0, 100}},
            },
            {{1040, 0}},
            {{1041, 1, {"1. Single", "2. Multi", "3. Ping-Pong", "4. LongTime"}}},
            {
                {1043, 2, 1042, [](int p, int max) { return Percent("Vol", p, max); }, "Volume"},
                {1049, 3, 1044, [](int p, int) { return Format("BMP: %d", p); }, "BPM"},
                {1048, 4, 1031, beat, "Delay 1 beat"},
                {1053, 5, 1050, beat, "Delay 2 beat"},
                {1054, 6, 1051, beat, "Delay 3 beat"},
                {1047, 7, 1046, feedback, "Delay 1 repeats"},
                {1045, 8, 1034, feedback, "Delay 2 repeats"},
                {1055, 9, 1052, feedback, "Delay 3 repeats"},
            }};
}

// Check boxes sit on entries 0 and 2, the wave list on entry 1. The default speed 30 reads 30 / 60
// = 0.50HZ.
PageTable MakeChorusTable() {
    return {
        "chorus",
        134,
        kChorusSection,
        "src/chorusdlg",
        "Chorus:",
        8,
        {
            {"on", kOnOff},
            {"wave", {0, 0, 3}},
            {"random", kOnOff},
            {"feedback", {0, 0, 100}},
            {"volume", {0, 50, 100}},
            {"depth", {0, 50, 100}},
            {"speed", {1, 30, 240}},
            {"delay", {0, 50, 100}},
        },
        {{1023, 0}, {1024, 2}},
        {{1039, 1, {"1. SIN", "2. TRI", "3. SIN 2TAPS", "4. TRI 2TAPS"}}},
        {
            {1035, 3, 1030, [](int p, int max) { return Percent("Feedback", p, max); }, "Feedback"},
            {1034, 4, 1029, [](int p, int max) { return Percent("Vol", p, max); }, "Volume"},
            {1037, 5, 1032, [](int p, int max) { return Percent("Deep", p, max); }, "Depth"},
            // Sixtieths of a hertz, whatever the row's maximum.
            {1038, 6, 1033, [](int p, int) { return Format("Speed: %5.2fHZ", p / 60.0); }, "Speed"},
            {1036, 7, 1031, [](int p, int) { return Format("Delay: %dms", p); }, "Delay"},
        }};
}

// Dry and fx run to 127, so their half-decibel steps reach from -63.0dB at position 1 to 0.0dB at
// 127.
PageTable MakeMiscTable() {
    return {
        "misc",
        131,
        kMiscSection,
        "src/dmiscdlg",
        "Misc:",
        8,
        {
            {"mic", {0, 16, 31}},
            {"dry", {0, 127, 127}},
            {"fx", {0, 127, 127}},
        },
        {},
        {},
        {
            {1074, 0, 1072, [](int p, int) { return Format("Para: %d", p); }, "Microphone volume"},
            {1078, 1, 1077, [](int p, int max) { return Decibels("Dry Vol", p, max); },
             "Dry signal volume"},
            {1075, 2, 1073, [](int p, int max) { return Decibels("Master Vol", p, max); },
             "FX out volume"},
        }};
}

// Every table is checked once, in every build, against the block its page holds.
template <class Block>
PageTable Checked(PageTable table) {
    // Entry count and width both come from the block type, so a block that changes size without
    // its table stops the program instead of being indexed past its end.
    RequireFit(table, std::tuple_size_v<Block>,
               8 * static_cast<int>(sizeof(typename Block::value_type)));
    return table;
}

}  // namespace

double EqQ(int qPosition) {
    // The exponent is exact in single precision for every position in range.
    return std::pow(30.0, static_cast<double>(static_cast<float>(qPosition - 64) / 64.0f));
}

int EqGainDb(int gainPosition) {
    return gainPosition - 64;
}

int32_t FbcLockCode(int position) {
    // The upper bound follows the size of kFbcLockRows, so a row added there is reachable without
    // a change here.
    const bool inRange = position >= 0 && position < static_cast<int>(std::size(kFbcLockRows));
    return inRange ? kFbcLockRows[position].code : kFbcUnlock;
}

std::string FilterLabelText(int index, uint32_t word) {
    const std::optional<Notch> notch = NotchFromWord(word);
    if (!notch) return ".";
    // Filters count from 0 in code and from 1 on the label: index 2 at 807 Hz and -7 dB gives
    // "3:807HZ->-7dB".
    return Format("%d:%dHZ->%ddB", index + 1, notch->frequencyHz, notch->depthDb);
}

std::string FilterSpokenText(int index, uint32_t word) {
    const std::optional<Notch> notch = NotchFromWord(word);
    if (!notch) return Format("Filter %d: idle", index + 1);
    return Format("Filter %d: %d Hz, %d dB", index + 1, notch->frequencyHz, notch->depthDb);
}

std::string SpokenValue(const std::string& labelText) {
    std::string v = labelText;
    // Only the first colon counts; a text without one, such as a lock row's, is kept whole.
    const size_t colon = v.find(':');
    if (colon != std::string::npos) v.erase(0, colon + 1);
    const auto notSpace = [](unsigned char c) { return c != ' '; };
    // Takes away the space after the colon and the padding of formats such as %5.2f: "Time:
    // 1.30s" is "1.30s" from here on.
    v.erase(v.begin(), std::find_if(v.begin(), v.end(), notSpace));
    v.erase(std::find_if(v.rbegin(), v.rend(), notSpace).base(), v.end());
    // "Un - lock" reads as one word.
    for (size_t at; (at = v.find(" - ")) != std::string::npos;) {
        // The first space becomes the hyphen and the two characters after it go, giving "Un-lock".
        // Each pass removes one " - ", so the loop ends.
        v[at] = '-';
        v.erase(at + 1, 2);
    }
    // A unit right after the number: the longest first, so "ms" is not read as "s".
    static constexpr std::pair<const char*, const char*> kUnits[] = {
        {"HZ", " Hz"}, {"dB", " dB"}, {"ms", " ms"}, {"s", " s"}};
    for (const auto& [shown, spoken] : kUnits) {
        const size_t n = std::strlen(shown);
        // The digit test keeps words that merely end in "s" whole, and the size test comes first
        // so that a character exists before the unit. "1.30s" becomes "1.30 s"; "50%" matches no
        // unit and stays.
        if (v.size() > n && v.compare(v.size() - n, n, shown) == 0 &&
            std::isdigit(static_cast<unsigned char>(v[v.size() - n - 1]))) {
            v.resize(v.size() - n);
            v += spoken;
            break;
        }
    }
    return v;
}

std::string SliderRow::SpokenText(int position, int maximum) const {
    // Calling an empty std::function would throw, so a slider without a text says nothing.
    if (!text) return {};
    std::string spoken = SpokenValue(text(position, maximum));
    if (unit) spoken += std::string(" ") + unit;
    return spoken;
}

// Takes the name without the page's prefix; of equal names the first wins.
int PageTable::FindEntry(const std::string& entryName) const {
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entryName == entries[i].name) return static_cast<int>(i);
    }
    return -1;
}

const SliderRow* PageTable::SliderOf(int entry) const {
    for (const SliderRow& s : sliders) {
        // A row without a text is skipped, which lets ValueText call the text of the row it gets
        // unchecked.
        if (s.entry == entry && s.text) return &s;
    }
    return nullptr;
}

const ListRow* PageTable::ListOf(int entry) const {
    for (const ListRow& l : lists) {
        if (l.entry == entry) return &l;
    }
    return nullptr;
}

bool PageTable::FitsBlock(size_t blockEntries, int bits) const {
    const auto inBlock = [blockEntries](int entry) {
        return entry >= 0 && static_cast<size_t>(entry) < blockEntries;
    };
    if (entries.size() != blockEntries || entryBits != bits) return false;
    // The section's length is compared with the number of entries; pages with a section hold
    // uint8_t blocks, where one entry is one byte.
    if (section && section->length != blockEntries) return false;
    // Pages without rows of a kind pass, since std::all_of holds for an empty range.
    return std::all_of(checks.begin(), checks.end(),
                       [&](const CheckRow& c) { return inBlock(c.entry); }) &&
           std::all_of(lists.begin(), lists.end(),
                       [&](const ListRow& l) { return inBlock(l.entry); }) &&
           std::all_of(sliders.begin(), sliders.end(),
                       [&](const SliderRow& s) { return s.entry == -1 || inBlock(s.entry); });
}

void RequireFit(const PageTable& table, size_t blockEntries, int bits) {
    if (table.FitsBlock(blockEntries, bits)) return;
    std::fprintf(stderr, "page table \"%s\" does not fit a block of %zu %d-bit entries\n",
                 table.name, blockEntries, bits);
    std::abort();
}

std::string PageTable::ValueText(int entry, int value) const {
    if (entry < 0 || entry >= static_cast<int>(entries.size())) return {};
    const Range& r = entries[entry].range;
    // Slider, then list, then check box: the first kind of row found for the entry decides. An
    // entry without a row, such as the equaliser's store, ends at the empty string.
    if (const SliderRow* s = SliderOf(entry)) {
        // The slider shows an out-of-range value at its nearest limit.
        return s->text(std::clamp(value, r.minimum, r.maximum), r.maximum);
    }
    if (const ListRow* l = ListOf(entry)) {
        // Lists are not clamped: wave 2 gives "3. SIN 2TAPS", and a value past the items gives
        // "(none)".
        if (value >= 0 && value < static_cast<int>(l->items.size())) return l->items[value];
        return "(none)";
    }
    for (const CheckRow& c : checks) {
        // A value other than 0 and 1 is reported as "odd" rather than taken for on.
        if (c.entry == entry) return value == 0 ? "off" : value == 1 ? "on" : "odd";
    }
    return {};
}

const PageTable& TableOf(int pageIndex) {
    // The order must be that of PageIndex, as the page number is the subscript; the block checks
    // cannot notice two whole lines swapped. Initialisation happens once, even with several
    // threads calling, and a misfit aborts at this first call.
    static const PageTable kTables[kPageCount] = {
        Checked<EqBlock>(MakeEqTable()),
        Checked<FbcBlock>(MakeFbcTable()),
        Checked<NoiseGateBlock>(MakeNoiseGateTable()),
        Checked<ReverbBlock>(MakeReverbTable()),
        Checked<DelayBlock>(MakeDelayTable()),
        Checked<ChorusBlock>(MakeChorusTable()),
        Checked<MiscBlock>(MakeMiscTable()),
    };
    // A page number out of range gets the equaliser's table, so the reference is valid for every
    // argument.
    return kTables[pageIndex >= 0 && pageIndex < kPageCount ? pageIndex : kPageEq];
}

// This and the accessors below go through TableOf, so they return the same objects as it does, and
// the first of them called builds and checks all the tables.
const PageTable& EqTable() {
    return TableOf(kPageEq);
}
const PageTable& FbcTable() {
    return TableOf(kPageFbc);
}
const PageTable& NoiseGateTable() {
    return TableOf(kPageNoiseGate);
}
const PageTable& ReverbTable() {
    return TableOf(kPageReverb);
}
const PageTable& DelayTable() {
    return TableOf(kPageDelay);
}
const PageTable& ChorusTable() {
    return TableOf(kPageChorus);
}
const PageTable& MiscTable() {
    return TableOf(kPageMisc);
}

}  // namespace velmora
