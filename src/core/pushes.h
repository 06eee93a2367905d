// The register pushes: pure functions from a page's block and its last-sent copy to the register
// writes and commands that bring the processor to the block. Each brings the copy up to date,
// whether or not its writes reach the device, so a change made while no device listens is sent
// again only when the copies are primed.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <vector>

#include "core/pagetables.h"

namespace velmora {

namespace reg {
// A register's address and the name velmoractl prints beside its writes. It reads as its address
// wherever a number is wanted.
struct Register {
    uint32_t address;
    const char* name;
    constexpr operator uint32_t() const { return address; }
};
inline constexpr Register kPresetIndex{32, "preset"};           // 0x20
inline constexpr Register kMicAndPreset{33, "mic and preset"};  // 0x21
inline constexpr Register kGateOn{64, "gate on"};               // 0x40
inline constexpr Register kGateTimes{65, "gate times"};         // 0x41
inline constexpr Register kEqFirstBand{128, "eq"};              // 0x80: band b at 128 + b
inline constexpr Register kEqStore{140, "eq store"};            // 0x8C
inline constexpr Register kEqBypass{141, "eq bypass"};          // 0x8D
inline constexpr Register kReverb{192, "reverb"};               // 0xC0
inline constexpr Register kDelayLevels{256, "delay levels"};    // 0x100
inline constexpr Register kDelayTimes{257, "delay times"};      // 0x101
inline constexpr Register kChorusMain{320, "chorus"};           // 0x140
inline constexpr Register kChorusMod{321, "chorus mod"};        // 0x141
inline constexpr Register kVolumes{384, "volumes"};             // 0x180
inline constexpr Register kFbcBypass{514, "fbc bypass"};
inline constexpr Register kFbcLock{515, "fbc lock"};
inline constexpr Register kFbcClean{516, "fbc clean"};
inline constexpr Register kFbcBand{517, "fbc band"};
// Every register above but the equaliser's bands, whose names come from the bands.
inline constexpr Register kNamed[] = {
    kPresetIndex, kMicAndPreset, kGateOn,     kGateTimes,  kEqStore,   kEqBypass,
    kReverb,      kDelayLevels,  kDelayTimes, kChorusMain, kChorusMod, kVolumes,
    kFbcBypass,   kFbcLock,      kFbcClean,   kFbcBand,
};
inline constexpr uint32_t kFbcCleanCommand = 0xA5A5A5A5;
// Asks the processor to take up the effect registers just written.
inline constexpr uint32_t kCommandApply = 5;
}  // namespace reg
// One band register for each band, up to the store register.
static_assert(reg::kEqFirstBand + kEqBands == reg::kEqStore);

// What a write brings the processor to: one register's share of a page, or a one-shot request.
// A command that takes up a register just written belongs to that register's slot.
enum class Slot : uint8_t {
    FbcBand,
    FbcBypass,
    FbcLock,
    FbcClean,
    EqFirstBand,
    EqStore = EqFirstBand + kEqBands,
    EqBypass,
    GateOn,
    GateTimes,
    Reverb,
    DelayLevels,
    DelayTimes,
    ChorusMain,
    ChorusMod,
    Volumes,
    PresetIndex,
    Count,
};
inline constexpr size_t kSlotCount = static_cast<size_t>(Slot::Count);
using SlotSet = std::bitset<kSlotCount>;

// A request that acts rather than sets: sent again, it acts again (a second clean clears the
// filters found meanwhile), so it goes out only once per request.
constexpr bool IsOneShot(Slot slot) {
    return slot == Slot::FbcClean || slot == Slot::EqStore;
}
const char* SlotName(Slot slot);

// One report of a push: a register write, or a command with its code in `address`.
struct Write {
    bool command;
    uint32_t address;
    uint32_t data;
    Slot slot = Slot::Count;
    // Equal when the same report goes out, whichever slot it serves.
    bool operator==(const Write& o) const {
        return command == o.command && address == o.address && data == o.data;
    }
};
using Writes = std::vector<Write>;

// Each push sends a slot whose entries differ from the copy, or that `resend` names (handed out
// before and not delivered), and clears its bit as it sends it.
void PushEqChanges(const EqBlock& block, EqBlock& lastHandled, int& nextBand, SlotSet& resend,
                   Writes& out);
void PushFbcChanges(const FbcBlock& block, FbcBlock& lastHandled, SlotSet& resend, Writes& out);
void PushNoiseGateChanges(const NoiseGateBlock& block, NoiseGateBlock& lastHandled, SlotSet& resend,
                          Writes& out);
void PushReverbChanges(const ReverbBlock& block, ReverbBlock& lastHandled, SlotSet& resend,
                       Writes& out);
void PushDelayChanges(const DelayBlock& block, DelayBlock& lastHandled, SlotSet& resend,
                      Writes& out);
void PushChorusChanges(const ChorusBlock& block, ChorusBlock& lastHandled, SlotSet& resend,
                       Writes& out);
void PushMiscChanges(const MiscBlock& block, MiscBlock& lastHandled, int presetIndex,
                     int& lastPresetIndex, SlotSet& resend, Writes& out);

// The blocks of the six pushed pages.
struct PageBlocks {
    EqBlock eq{};
    FbcBlock fbc{};
    NoiseGateBlock gate{};
    ReverbBlock reverb{};
    DelayBlock delay{};
    ChorusBlock chorus{};
    MiscBlock misc{};

    bool operator==(const PageBlocks&) const = default;
};

// Everything the pushes read: the pages' blocks and the current preset.
struct PanelState : PageBlocks {
    int presetIndex = 0;

    bool operator==(const PanelState&) const = default;
};

// The copies of what the pushes last handed to the link, one per pushed page, and the preset
// index; the slots handed out that the processor did not take, to go out again with their value
// then; the equaliser band the next look for a changed band begins with.
struct LastHandled : PageBlocks {
    int presetIndex = -1;
    SlotSet resend;
    int nextEqBand = 0;
};

// Every value entry's copy takes the complement of the entry, so the next pushes send the whole
// state; the one-shot requests (the equaliser's store toggle, the canceller's clean request) stay
// equal, so that no store or clean goes out by itself; no preset index counts as sent. A one-shot
// request still owed in `before` stays owed.
LastHandled Primed(const PanelState& state, const SlotSet& before = {});

// One run of every push in tick order: the canceller, then the equaliser, noise gate, reverb,
// delay, chorus and misc pages.
Writes PushChanges(const PanelState& state, LastHandled& lastHandled);

}  // namespace velmora
