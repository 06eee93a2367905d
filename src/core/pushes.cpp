#include "core/pushes.h"

namespace velmora {
namespace {

uint32_t U(int32_t v) {
    return static_cast<uint32_t>(v);
}

void WriteRegister(Writes& out, uint32_t address, uint32_t data) {
    out.push_back({false, address, data});
}

void SendCommand(Writes& out, uint32_t code) {
    out.push_back({true, code, 0});
}

template <size_t N>
bool AnyDiffers(const std::array<uint8_t, N>& a, const std::array<uint8_t, N>& b,
                std::initializer_list<int> entries) {
    for (int e : entries) {
        if (a[e] != b[e]) return true;
    }
    return false;
}

template <class T, size_t N>
std::array<T, N> Complement(const std::array<T, N>& block) {
    std::array<T, N> c{};
    for (size_t i = 0; i < N; ++i) c[i] = static_cast<T>(~block[i]);
    return c;
}

}  // namespace

void PushEqChanges(const EqBlock& block, EqBlock& lastHandled, Writes& out) {
    // One band a run: the first that changed.
    for (int b = 0; b < kEqBands; ++b) {
        const int q = EqQEntry(b), gain = EqGainEntry(b), frequency = EqFrequencyEntry(b);
        if (block[q] == lastHandled[q] && block[gain] == lastHandled[gain] &&
            block[frequency] == lastHandled[frequency]) {
            continue;
        }
        // The ranges keep the raw fields apart.
        WriteRegister(out, reg::kEqFirstBand + static_cast<uint32_t>(b),
                      U(block[q]) << 24 | U(block[gain]) << 16 | U(block[frequency]));
        lastHandled[q] = block[q];
        lastHandled[gain] = block[gain];
        lastHandled[frequency] = block[frequency];
        break;
    }
    if (block[kEqStore] != lastHandled[kEqStore]) {
        WriteRegister(out, reg::kEqStore, 1);
        lastHandled[kEqStore] = block[kEqStore];
    } else if (block[kEqBypass] != lastHandled[kEqBypass]) {
        WriteRegister(out, reg::kEqBypass, U(block[kEqBypass]));
        lastHandled[kEqBypass] = block[kEqBypass];
    }
}

void PushFbcChanges(const FbcBlock& block, FbcBlock& lastHandled, Writes& out) {
    if (lastHandled[0] != block[0] || lastHandled[1] != block[1]) {
        WriteRegister(out, reg::kFbcBand, U(block[0]) << 16 | U(block[1]));
        lastHandled[0] = block[0];
        lastHandled[1] = block[1];
    }
    if (lastHandled[3] != block[3]) {
        WriteRegister(out, reg::kFbcBypass, U(block[3]));
        lastHandled[3] = block[3];
    }
    if (lastHandled[2] != block[2]) {
        WriteRegister(out, reg::kFbcLock, U(block[2]));
        lastHandled[2] = block[2];
    }
    if (lastHandled[4] != block[4]) {
        WriteRegister(out, reg::kFbcClean, reg::kFbcCleanCommand);
        lastHandled[4] = block[4];
    }
}

void PushNoiseGateChanges(const NoiseGateBlock& block, NoiseGateBlock& lastHandled, Writes& out) {
    if (block[0] != lastHandled[0]) WriteRegister(out, reg::kGateOn, block[0] & 1u);
    if (AnyDiffers(block, lastHandled, {4, 3, 1, 2})) {
        WriteRegister(out, reg::kGateTimes,
                      uint32_t{block[2]} << 24 | uint32_t{block[1]} << 16 |
                          uint32_t{block[3]} << 8 | block[4]);
    }
    lastHandled = block;
}

void PushReverbChanges(const ReverbBlock& block, ReverbBlock& lastHandled, Writes& out) {
    if (AnyDiffers(block, lastHandled, {5, 3, 4, 1, 2, 0})) {
        WriteRegister(out, reg::kReverb,
                      uint32_t{block[5]} << 24 | uint32_t{block[3]} << 16 |
                          uint32_t{block[4]} << 8 | (block[2] & 1u) << 2 | (block[1] & 1u) << 1 |
                          (block[0] & 1u));
        SendCommand(out, reg::kCommandApply);
    }
    lastHandled = block;
}

void PushDelayChanges(const DelayBlock& block, DelayBlock& lastHandled, Writes& out) {
    if (AnyDiffers(block, lastHandled, {2, 7, 8, 9})) {
        WriteRegister(out, reg::kDelayLevels,
                      uint32_t{block[2]} << 24 | uint32_t{block[7]} << 16 |
                          uint32_t{block[8]} << 8 | block[9]);
    }
    if (AnyDiffers(block, lastHandled, {3, 4, 5, 6, 0, 1})) {
        WriteRegister(out, reg::kDelayTimes,
                      uint32_t{block[3]} << 24 | (block[4] & 0x3Fu) << 18 |
                          (block[5] & 0x3Fu) << 12 | (block[6] & 0x3Fu) << 6 |
                          (block[1] & 7u) << 1 | (block[0] & 1u));
        SendCommand(out, reg::kCommandApply);
    }
    lastHandled = block;
}

void PushChorusChanges(const ChorusBlock& block, ChorusBlock& lastHandled, Writes& out) {
    if (AnyDiffers(block, lastHandled, {4, 1, 2, 0})) {
        WriteRegister(out, reg::kChorusMain,
                      uint32_t{block[4]} << 8 | (block[1] & 7u) << 2 | (block[2] & 1u) << 1 |
                          (block[0] & 1u));
        SendCommand(out, reg::kCommandApply);
    }
    if (AnyDiffers(block, lastHandled, {3, 5, 6, 7})) {
        WriteRegister(out, reg::kChorusMod,
                      uint32_t{block[3]} << 24 | uint32_t{block[5]} << 16 |
                          uint32_t{block[6]} << 8 | block[7]);
    }
    lastHandled = block;
}

void PushMiscChanges(const MiscBlock& block, MiscBlock& lastHandled, int presetIndex,
                     int& lastPresetIndex, Writes& out) {
    if (AnyDiffers(block, lastHandled, {0, 1, 2})) {
        WriteRegister(out, reg::kVolumes,
                      uint32_t{block[0]} << 16 | uint32_t{block[1]} << 8 | block[2]);
    }
    lastHandled = block;
    // Tested against the copy just brought up to date, so this write never goes out.
    if (block[0] != lastHandled[0]) {
        WriteRegister(out, reg::kMicAndPreset, static_cast<uint32_t>(presetIndex) << 8 | block[0]);
    }
    lastHandled = block;
    if (presetIndex != lastPresetIndex) {
        WriteRegister(out, reg::kPresetIndex, static_cast<uint32_t>(presetIndex));
    }
    lastPresetIndex = presetIndex;
}

LastHandled Primed(const PanelState& state) {
    LastHandled s;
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
    PushFbcChanges(state.fbc, lastHandled.fbc, out);
    PushEqChanges(state.eq, lastHandled.eq, out);
    PushNoiseGateChanges(state.gate, lastHandled.gate, out);
    PushReverbChanges(state.reverb, lastHandled.reverb, out);
    PushDelayChanges(state.delay, lastHandled.delay, out);
    PushChorusChanges(state.chorus, lastHandled.chorus, out);
    PushMiscChanges(state.misc, lastHandled.misc, state.presetIndex, lastHandled.presetIndex, out);
    return out;
}

}  // namespace velmora
