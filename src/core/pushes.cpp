/*
 * Turns differences between the panel's blocks and the copies last handed out into an ordered list
 * of register writes and commands. PushChanges runs the page pushes one after another on a shared
 * resend set and output list; each asks Due slot by slot, packs the entries into one data word and
 * brings its copy up to date. The copy moves on even if the device misses the write, so unless the
 * entries change again, a lost write returns only through its resend bit or through Primed, whose
 * copies make the following runs send the state afresh.
 */
#include "core/pushes.h"

#include <algorithm>

namespace velmora {
namespace {

uint32_t U(int32_t v) {
    return static_cast<uint32_t>(v);
}

void WriteRegister(Writes& out, Slot slot, uint32_t address, uint32_t data) {
    out.push_back({false, address, data, slot});
}

void SendCommand(Writes& out, Slot slot, uint32_t code) {
    out.push_back({true, code, 0, slot});
}

// Whether a slot goes out: its entries changed, or it is owed from before. Clears what it owes.
bool Due(SlotSet& resend, Slot slot, bool changed) {
    const size_t i = static_cast<size_t>(slot);
    const bool due = changed || resend.test(i);
    // The bit goes as soon as the write is queued, so after a failed delivery it has to be set
    // again.
    if (due) resend.reset(i);
    return due;
}

template <size_t N>
bool AnyDiffers(const std::array<uint8_t, N>& a, const std::array<uint8_t, N>& b,
                std::initializer_list<int> entries) {
    for (int e : entries) {
        if (a[e] != b[e]) return true;
    }
    return false;
}

// Flips each bit, so no element equals its original: 0 becomes 255 in a byte block. A fixed filler
// could match an entry by chance and leave its slot unsent. The cast is needed because ~ works on
// a promoted int.
template <class T, size_t N>
std::array<T, N> Complement(const std::array<T, N>& block) {
    std::array<T, N> c{};
    for (size_t i = 0; i < N; ++i) c[i] = static_cast<T>(~block[i]);
    return c;
}

}  // namespace

const char* SlotName(Slot slot) {
    if (slot >= Slot::EqFirstBand && slot < Slot::EqStore) return "eq band";
    switch (slot) {
        case Slot::FbcBand:
            return "canceller band";
        case Slot::FbcBypass:
            return "canceller bypass";
        case Slot::FbcLock:
            return "canceller lock";
        case Slot::FbcClean:
            return "canceller clean";
        case Slot::EqStore:
            return "equaliser store";
        case Slot::EqBypass:
            return "equaliser bypass";
        case Slot::GateOn:
            return "noise gate";
        case Slot::GateTimes:
            return "noise gate times";
        case Slot::Reverb:
            return "reverb";
        case Slot::DelayLevels:
            return "delay levels";
        case Slot::DelayTimes:
            return "delay times";
        case Slot::ChorusMain:
            return "chorus";
        case Slot::ChorusMod:
            return "chorus modulation";
        case Slot::Volumes:
            return "volumes";
        case Slot::PresetIndex:
            return "preset";
        default:
            return "?";
    }
}

void PushEqChanges(const EqBlock& block, EqBlock& lastHandled, int& nextBand, SlotSet& resend,
                   Writes& out) {
    // One band a run: the first that is due, looked for from the band after the one sent last,
    // so that a band the processor keeps refusing never holds back the others.
    for (int i = 0; i < kEqBands; ++i) {
        // With twelve bands and nextBand at 10 the look goes 10, 11, 0, 1 and so on to 9. The
        // clamp keeps an index outside 0 to 11 from reaching past the block.
        const int b = (std::clamp(nextBand, 0, kEqBands - 1) + i) % kEqBands;
        const int q = EqQEntry(b), gain = EqGainEntry(b), frequency = EqFrequencyEntry(b);
        const bool changed = block[q] != lastHandled[q] || block[gain] != lastHandled[gain] ||
                             block[frequency] != lastHandled[frequency];
        const auto slot = static_cast<Slot>(static_cast<int>(Slot::EqFirstBand) + b);
        if (!Due(resend, slot, changed)) continue;
        // The ranges keep the raw fields apart.
        WriteRegister(out, slot, reg::kEqFirstBand + static_cast<uint32_t>(b),
                      U(block[q]) << 24 | U(block[gain]) << 16 | U(block[frequency]));
        // Only the band sent is copied. Other changed bands still differ from their copies and are
        // found in later runs, so twelve changed bands need twelve runs.
        lastHandled[q] = block[q];
        lastHandled[gain] = block[gain];
        lastHandled[frequency] = block[frequency];
        nextBand = (b + 1) % kEqBands;
        break;
    }
    // At most one of store and bypass goes out in a run. When the store is due the bypass is not
    // even tested, so its difference and its resend bit both survive to the next run. A band write
    // from the loop is already queued ahead of the store.
    if (Due(resend, Slot::EqStore, block[kEqStore] != lastHandled[kEqStore])) {
        WriteRegister(out, Slot::EqStore, reg::kEqStore, 1);
        lastHandled[kEqStore] = block[kEqStore];
    } else if (Due(resend, Slot::EqBypass, block[kEqBypass] != lastHandled[kEqBypass])) {
        WriteRegister(out, Slot::EqBypass, reg::kEqBypass, U(block[kEqBypass]));
        lastHandled[kEqBypass] = block[kEqBypass];
    }
}

void PushFbcChanges(const FbcBlock& block, FbcBlock& lastHandled, SlotSet& resend, Writes& out) {
    // Each slot here copies only its own entries, inside its own branch. An owed slot goes out
    // with the value the block holds now, not the one that was lost.
    if (Due(resend, Slot::FbcBand, lastHandled[0] != block[0] || lastHandled[1] != block[1])) {
        WriteRegister(out, Slot::FbcBand, reg::kFbcBand, U(block[0]) << 16 | U(block[1]));
        lastHandled[0] = block[0];
        lastHandled[1] = block[1];
    }
    if (Due(resend, Slot::FbcBypass, lastHandled[3] != block[3])) {
        WriteRegister(out, Slot::FbcBypass, reg::kFbcBypass, U(block[3]));
        lastHandled[3] = block[3];
    }
    if (Due(resend, Slot::FbcLock, lastHandled[2] != block[2])) {
        WriteRegister(out, Slot::FbcLock, reg::kFbcLock, U(block[2]));
        lastHandled[2] = block[2];
    }
    if (Due(resend, Slot::FbcClean, lastHandled[4] != block[4])) {
        WriteRegister(out, Slot::FbcClean, reg::kFbcClean, reg::kFbcCleanCommand);
        lastHandled[4] = block[4];
    }
}

void PushNoiseGateChanges(const NoiseGateBlock& block, NoiseGateBlock& lastHandled, SlotSet& resend,
                          Writes& out) {
    if (Due(resend, Slot::GateOn, block[0] != lastHandled[0]))
        WriteRegister(out, Slot::GateOn, reg::kGateOn, block[0] & 1u);
    if (Due(resend, Slot::GateTimes, AnyDiffers(block, lastHandled, {4, 3, 1, 2}))) {
        WriteRegister(out, Slot::GateTimes, reg::kGateTimes,
                      uint32_t{block[2]} << 24 | uint32_t{block[1]} << 16 |
                          uint32_t{block[3]} << 8 | block[4]);
    }
    // Copied once both slots have been tested; doing it earlier would hide a change of the gate
    // times.
    lastHandled = block;
}

void PushReverbChanges(const ReverbBlock& block, ReverbBlock& lastHandled, SlotSet& resend,
                       Writes& out) {
    if (Due(resend, Slot::Reverb, AnyDiffers(block, lastHandled, {5, 3, 4, 1, 2, 0}))) {
        // With 0x40, 0x20 and 0x30 in entries 5, 3 and 4, and 1, 0 and 1 in entries 2, 1 and 0,
        // the word is 0x40203005.
        WriteRegister(out, Slot::Reverb, reg::kReverb,
                      uint32_t{block[5]} << 24 | uint32_t{block[3]} << 16 |
                          uint32_t{block[4]} << 8 | (block[2] & 1u) << 2 | (block[1] & 1u) << 1 |
                          (block[0] & 1u));
        SendCommand(out, Slot::Reverb, reg::kCommandApply);
    }
    lastHandled = block;
}

void PushDelayChanges(const DelayBlock& block, DelayBlock& lastHandled, SlotSet& resend,
                      Writes& out) {
    if (Due(resend, Slot::DelayLevels, AnyDiffers(block, lastHandled, {2, 7, 8, 9}))) {
        WriteRegister(out, Slot::DelayLevels, reg::kDelayLevels,
                      uint32_t{block[2]} << 24 | uint32_t{block[7]} << 16 |
                          uint32_t{block[8]} << 8 | block[9]);
    }
    if (Due(resend, Slot::DelayTimes, AnyDiffers(block, lastHandled, {3, 4, 5, 6, 0, 1}))) {
        // Entries 4, 5 and 6 get six bits each, entry 1 three and entry 0 one; bits 4 and 5 stay
        // 0. The masks keep a larger value from spilling into its neighbour: 70 in entry 4 goes
        // out as 6.
        WriteRegister(out, Slot::DelayTimes, reg::kDelayTimes,
                      uint32_t{block[3]} << 24 | (block[4] & 0x3Fu) << 18 |
                          (block[5] & 0x3Fu) << 12 | (block[6] & 0x3Fu) << 6 |
                          (block[1] & 7u) << 1 | (block[0] & 1u));
        SendCommand(out, Slot::DelayTimes, reg::kCommandApply);
    }
    lastHandled = block;
}

void PushChorusChanges(const ChorusBlock& block, ChorusBlock& lastHandled, SlotSet& resend,
                       Writes& out) {
    if (Due(resend, Slot::ChorusMain, AnyDiffers(block, lastHandled, {4, 1, 2, 0}))) {
        // With entry 4 at 0x50, entry 1 at 3 and entries 2 and 0 at 1, the word is 0x5000 + 12 + 2
        // + 1 = 0x500F.
        WriteRegister(out, Slot::ChorusMain, reg::kChorusMain,
                      uint32_t{block[4]} << 8 | (block[1] & 7u) << 2 | (block[2] & 1u) << 1 |
                          (block[0] & 1u));
        SendCommand(out, Slot::ChorusMain, reg::kCommandApply);
    }
    if (Due(resend, Slot::ChorusMod, AnyDiffers(block, lastHandled, {3, 5, 6, 7}))) {
        WriteRegister(out, Slot::ChorusMod, reg::kChorusMod,
                      uint32_t{block[3]} << 24 | uint32_t{block[5]} << 16 |
                          uint32_t{block[6]} << 8 | block[7]);
    }
    lastHandled = block;
}

void PushMiscChanges(const MiscBlock& block, MiscBlock& lastHandled, int presetIndex,
                     int& lastPresetIndex, SlotSet& resend, Writes& out) {
    if (Due(resend, Slot::Volumes, AnyDiffers(block, lastHandled, {0, 1, 2}))) {
        WriteRegister(out, Slot::Volumes, reg::kVolumes,
                      uint32_t{block[0]} << 16 | uint32_t{block[1]} << 8 | block[2]);
    }
    lastHandled = block;
    // Tested against the copy just brought up to date, so this write never goes out.
    if (block[0] != lastHandled[0]) {
        WriteRegister(out, Slot::Volumes, reg::kMicAndPreset,
                      static_cast<uint32_t>(presetIndex) << 8 | block[0]);
    }
    lastHandled = block;
    // A copy of -1, as Primed leaves it, differs from preset 0 too, so the first run after priming
    // sends that index as well.
    if (Due(resend, Slot::PresetIndex, presetIndex != lastPresetIndex)) {
        WriteRegister(out, Slot::PresetIndex, reg::kPresetIndex,
                      static_cast<uint32_t>(presetIndex));
    }
    lastPresetIndex = presetIndex;
}

LastHandled Primed(const PanelState& state, const SlotSet& before) {
    LastHandled s;
    for (size_t i = 0; i < kSlotCount; ++i) {
        // Owed value slots are dropped here because their complemented copies send them anyway.
        // The one-shot copies are left equal below, so an owed store or clean would be lost
        // without its bit.
        if (IsOneShot(static_cast<Slot>(i))) s.resend[i] = before[i];
    }
    s.eq = Complement(state.eq);
    s.eq[kEqStore] = state.eq[kEqStore];
    s.fbc = Complement(state.fbc);
    s.fbc[4] = state.fbc[4];  // the clean request
    s.gate = Complement(state.gate);
    s.reverb = Complement(state.reverb);
    s.delay = Complement(state.delay);
    s.chorus = Complement(state.chorus);
    s.misc = Complement(state.misc);
    s.presetIndex = -1;
    return s;
}

Writes PushChanges(const PanelState& state, LastHandled& lastHandled) {
    Writes out;
    SlotSet& resend = lastHandled.resend;
    // The order of these calls is the order of the writes in the list. A second run on an
    // unchanged state, with nothing newly owed, adds only equaliser leftovers: bands still
    // waiting, or a bypass held back by the store.
    PushFbcChanges(state.fbc, lastHandled.fbc, resend, out);
    PushEqChanges(state.eq, lastHandled.eq, lastHandled.nextEqBand, resend, out);
    PushNoiseGateChanges(state.gate, lastHandled.gate, resend, out);
    PushReverbChanges(state.reverb, lastHandled.reverb, resend, out);
    PushDelayChanges(state.delay, lastHandled.delay, resend, out);
    PushChorusChanges(state.chorus, lastHandled.chorus, resend, out);
    PushMiscChanges(state.misc, lastHandled.misc, state.presetIndex, lastHandled.presetIndex,
                    resend, out);
    return out;
}

}  // namespace velmora
