/*
 * Turns a preset's values and the --set texts into the list of register writes and commands to
 * send. ParseSetting checks one text, StateFor lays the settings over the preset's values, and
 * PlanWrites compares that state with made-up last-sent copies until the pushes have nothing more
 * to say. Nothing is sent here: WriteText and WriteJson only describe the resulting writes.
 */
#include "ctl/applyplan.h"

#include <cerrno>
#include <cstdlib>

#include "core/format.h"
#include "core/shownstate.h"

namespace ctl {
namespace {

using velmora::kPageEq;
using velmora::kPageFbc;
namespace reg = velmora::reg;

// The band registers lie one after another, so the offset from the first is the band number. The
// band's label is its Q entry's name up to the first dot; a name without a dot is taken whole. An
// address that matches nothing gives an empty text.
std::string RegisterNameOf(uint32_t address) {
    if (address >= reg::kEqFirstBand && address < reg::kEqFirstBand + velmora::kEqBands) {
        const int band = static_cast<int>(address - reg::kEqFirstBand);
        const std::string entry = velmora::EqTable().entries[velmora::EqQEntry(band)].name;
        return std::string(reg::kEqFirstBand.name) + " " + entry.substr(0, entry.find('.'));
    }
    for (const reg::Register& r : reg::kNamed) {
        if (r.address == address) return r.name;
    }
    return "";
}

// The state keeps entries 2 and 3 as the codes the device takes, while presets and settings give
// them as plain entry values; the other entries are the same in both.
int32_t FbcDeviceValue(int entry, int value) {
    switch (entry) {
        case 2:
            return velmora::FbcLockCode(value);
        case 3:
            return value == 1 ? velmora::kFbcBypassOn : velmora::kFbcBypassOff;
        default:
            return value;
    }
}

}  // namespace

std::string ParseSetting(const std::string& text, Setting& out) {
    const size_t equals = text.find('=');
    if (equals == std::string::npos) return "--set wants name=value, not \"" + text + "\"";
    const std::string name = text.substr(0, equals);
    const std::string number = text.substr(equals + 1);
    const std::optional<EntryRef> ref = FindEntry(name);
    if (!ref) return "unknown entry \"" + name + "\" (velmoractl entries lists them)";
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(number.c_str(), &end, 10);
    // An empty number needs its own test, as strtoll then stops at the terminator just as it does
    // after a good number. "12x" stops at the x, and a value too large for long long sets ERANGE,
    // which is why errno is cleared first.
    if (number.empty() || *end != '\0' || errno == ERANGE) {
        return name + ": \"" + number + "\" is not a whole number";
    }
    // The range is tested before the value is narrowed to int, and out is written only once all
    // checks have passed.
    const std::string error = RangeError(*ref, value);
    if (!error.empty()) return error;
    out = {*ref, static_cast<int>(value)};
    return "";
}

velmora::PanelState StateFor(int index, const std::vector<int>& values,
                             const std::vector<Setting>& settings) {
    velmora::PanelState state;
    for (size_t e = 0; e < state.eq.size(); ++e) {
        state.eq[e] = velmora::EqTable().entries[e].range.byDefault;
    }
    for (size_t e = 0; e < state.fbc.size(); ++e) {
        state.fbc[e] = velmora::FbcTable().entries[e].range.byDefault;
    }
    // Entry 2 holds a lock code in the state, as FbcDeviceValue makes it for a setting, so the
    // table's default is replaced.
    state.fbc[2] = velmora::kFbcUnlock;
    state.presetIndex = index;
    const std::vector<EntryRef>& entries = PresetEntries();
    const auto put = [&state](EntryRef ref, int value) {
        const auto byte = static_cast<uint8_t>(value);
        switch (ref.page) {
            case velmora::kPageEq:
                state.eq[static_cast<size_t>(ref.entry)] = value;
                break;
            case velmora::kPageFbc:
                state.fbc[static_cast<size_t>(ref.entry)] = FbcDeviceValue(ref.entry, value);
                break;
            case velmora::kPageNoiseGate:
                state.gate[static_cast<size_t>(ref.entry)] = byte;
                break;
            case velmora::kPageReverb:
                state.reverb[static_cast<size_t>(ref.entry)] = byte;
                break;
            case velmora::kPageDelay:
                state.delay[static_cast<size_t>(ref.entry)] = byte;
                break;
            case velmora::kPageChorus:
                state.chorus[static_cast<size_t>(ref.entry)] = byte;
                break;
            case velmora::kPageMisc:
                state.misc[static_cast<size_t>(ref.entry)] = byte;
                break;
        }
    };
    // The settings go in after the preset's values and so win over them; of two settings for one
    // entry the later one stays. A short values list leaves the remaining entries as they were
    // initialised.
    for (size_t i = 0; i < entries.size() && i < values.size(); ++i) put(entries[i], values[i]);
    for (const Setting& s : settings) put(s.ref, s.value);
    return state;
}

velmora::Writes PlanWrites(const velmora::PanelState& stored,
                           const std::vector<Setting>& settings) {
    // The processor is told what the panel would show for the preset.
    const velmora::PanelState state = velmora::ClampedToSliders(stored);
    velmora::LastHandled last = velmora::Primed(state);
    // Presets do not hold the equaliser and canceller: their copies count as sent, except the
    // register words of what was set.
    last.eq = state.eq;
    last.eq[velmora::kEqStore] = 0;
    last.fbc = state.fbc;
    last.fbc[4] = 0;
    for (const Setting& s : settings) {
        if (s.ref.page == kPageEq) {
            if (s.ref.entry < velmora::kEqBypass) {
                const int band = velmora::EqBandOf(s.ref.entry);
                for (int e : {velmora::EqQEntry(band), velmora::EqGainEntry(band),
                              velmora::EqFrequencyEntry(band)}) {
                    // The complement differs from the value in every bit, so the comparison is
                    // sure to see a change even when the setting equals the default. All three
                    // entries of the band are marked, whichever of them was set.
                    last.eq[e] = ~state.eq[e];
                }
            } else if (s.ref.entry == velmora::kEqBypass) {
                last.eq[velmora::kEqBypass] = ~state.eq[velmora::kEqBypass];
            }
        } else if (s.ref.page == kPageFbc && s.ref.entry < 4) {
            // The pass filters share one word.
            const int e = s.ref.entry < 2 ? 0 : s.ref.entry;
            // Setting entry 0 or 1 marks entry 0 alone, which is enough to send the shared word.
            last.fbc[e] = ~state.fbc[e];
        }
    }
    velmora::Writes all;
    // The equaliser sends one band a run, and its store and bypass one a run after the bands.
    for (int run = 0; run < 2 * velmora::kEqBands + 2; ++run) {
        const velmora::Writes writes = velmora::PushChanges(state, last);
        if (writes.empty()) break;
        all.insert(all.end(), writes.begin(), writes.end());
    }
    return all;
}

std::string WriteText(const velmora::Write& write) {
    if (write.command) {
        return velmora::Format("command %u  %s", write.address,
                               write.address == reg::kCommandApply ? "apply" : "");
    }
    return velmora::Format("write 0x%03x 0x%08x  %s", write.address, write.data,
                           RegisterNameOf(write.address).c_str());
}

}  // namespace ctl

namespace ctl {

// A braced list of pairs that each begin with a string becomes a JSON object, and ordered_json
// keeps the keys in the order written. Address and data of a register write are hex texts, while a
// command's number stays a number.
nlohmann::ordered_json WriteJson(const velmora::Write& write) {
    if (write.command) {
        return {{"command", write.address},
                {"name", write.address == reg::kCommandApply ? "apply" : ""}};
    }
    return {{"write", velmora::Format("0x%03x", write.address)},
            {"data", velmora::Format("0x%08x", write.data)},
            {"register", RegisterNameOf(write.address)}};
}

}  // namespace ctl
