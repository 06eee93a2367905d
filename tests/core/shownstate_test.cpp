#include "core/shownstate.h"

#include <gtest/gtest.h>

#include "core/pagetables.h"

namespace velmora {
namespace {

// Stray bytes a preset can hold: each slider entry takes the nearest end of its range; list and
// check box entries, and the canceller's lock code, are no slider's and stay as stored.
TEST(ClampedToSliders, SliderEntriesTakeTheirRangeOthersStay) {
    PanelState state;
    state.gate = {1, 50, 50, 50, 200};                // threshold 0..100
    state.delay = {1, 4, 50, 0, 40, 0, 0, 10, 0, 0};  // type 4 is a list's, bpm 1..240, beat 0..32
    state.chorus = {0, 9, 0, 0, 50, 50, 0, 50};       // wave 9 a list's, speed 1..240
    state.misc = {200, 127, 255};                     // mic 0..31, fx 0..127
    state.fbc = {5, 30000, kFbcAllLock, kFbcBypassOn, 0};  // lpf, hpf 20..20000
    state.eq[2] = 30000;                                   // a band's frequency, 20..20000
    state.eq[0] = 0;                                       // its Q, 4..124
    state.presetIndex = 42;

    const PanelState shown = ClampedToSliders(state);
    EXPECT_EQ(shown.gate, (NoiseGateBlock{1, 50, 50, 50, 100}));
    EXPECT_EQ(shown.delay, (DelayBlock{1, 4, 50, 1, 32, 0, 0, 10, 0, 0}));
    EXPECT_EQ(shown.chorus, (ChorusBlock{0, 9, 0, 0, 50, 50, 1, 50}));
    EXPECT_EQ(shown.misc, (MiscBlock{31, 127, 127}));
    EXPECT_EQ(shown.fbc, (FbcBlock{20, 20000, kFbcAllLock, kFbcBypassOn, 0}));
    EXPECT_EQ(shown.eq[2], 20000);
    EXPECT_EQ(shown.eq[0], 4);
    EXPECT_EQ(shown.presetIndex, 42);
    // In range, nothing moves.
    EXPECT_EQ(ClampedToSliders(shown).gate, shown.gate);
    PanelState defaults;
    for (size_t e = 0; e < defaults.reverb.size(); ++e)
        defaults.reverb[e] = static_cast<uint8_t>(ReverbTable().entries[e].range.byDefault);
    EXPECT_EQ(ClampedToSliders(defaults).reverb, defaults.reverb);
}

}  // namespace
}  // namespace velmora
