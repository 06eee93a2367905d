// The register pushes as pure functions: bit packing at the edges of every field, what changes
// send, the order inside one run, and priming.
#include "core/pushes.h"

#include <gtest/gtest.h>

#include <ostream>

namespace velmora {

std::ostream& operator<<(std::ostream& os, const Write& w) {
    return os << (w.command ? "cmd " : "reg ") << std::dec << w.address << " = 0x" << std::hex
              << w.data << std::dec;
}

namespace {

constexpr Write Reg(uint32_t address, uint32_t data) {
    return {false, address, data};
}
constexpr Write kApply{true, reg::kCommandApply, 0};

PanelState Defaults() {
    PanelState s;
    const PageTable* const tables[] = {&EqTable(),     &FbcTable(),   &NoiseGateTable(),
                                       &ReverbTable(), &DelayTable(), &ChorusTable(),
                                       &MiscTable()};
    auto fill = [](auto& block, const PageTable& t) {
        for (size_t i = 0; i < block.size(); ++i) {
            block[i] = static_cast<std::decay_t<decltype(block[0])>>(t.entries[i].range.byDefault);
        }
    };
    fill(s.eq, *tables[0]);
    fill(s.fbc, *tables[1]);
    fill(s.gate, *tables[2]);
    fill(s.reverb, *tables[3]);
    fill(s.delay, *tables[4]);
    fill(s.chorus, *tables[5]);
    fill(s.misc, *tables[6]);
    return s;
}

// One page's block against a copy equal to it but for the changed entries.
template <class Block, class Push>
Writes PushOnce(const Block& block, Block lastHandled, Push push) {
    Writes out;
    push(block, lastHandled, out);
    EXPECT_EQ(lastHandled, block) << "the copy follows the block";
    return out;
}

TEST(Pushes, ByteFieldsAreMaskedOrPackedAtTheirEdges) {
    struct Case {
        const char* name;
        Writes (*run)();
        Writes expected;
    };
    const Case cases[] = {
        {"gate on 3 gives 1",
         [] {
             NoiseGateBlock b{3, 1, 2, 3, 4}, last = b;
             last[0] = 0;
             return PushOnce(b, last, PushNoiseGateChanges);
         },
         {Reg(64, 1)}},
        {"gate on 2 gives 0; times packed release, attack, window, threshold",
         [] {
             NoiseGateBlock b{2, 0x11, 0x22, 0x33, 0x44}, last{};
             return PushOnce(b, last, PushNoiseGateChanges);
         },
         {Reg(64, 0), Reg(65, 0x22113344)}},
        {"reverb flags of 2 and 3",
         [] {
             ReverbBlock b{3, 2, 3, 100, 255, 80}, last{};
             return PushOnce(b, last, PushReverbChanges);
         },
         {Reg(192, 0x5064FF05), kApply}},
        {"delay length 63 fits, 64 wraps to 0; type 7 and 8",
         [] {
             DelayBlock b{1, 7, 0xAA, 240, 63, 64, 63, 1, 2, 3}, last = b;
             last[0] = 0;
             return PushOnce(b, last, PushDelayChanges);
         },
         {Reg(257, 240u << 24 | 63u << 18 | 0u << 12 | 63u << 6 | 7u << 1 | 1u), kApply}},
        {"delay type 8 masks to 0; only the times write brings a command",
         [] {
             DelayBlock b{0, 8, 0xAA, 1, 0, 0, 0, 0xBB, 0xCC, 0xDD}, last = b;
             last[2] = 0;
             last[1] = 0;
             return PushOnce(b, last, PushDelayChanges);
         },
         {Reg(256, 0xAABBCCDD), Reg(257, 1u << 24), kApply}},
        {"chorus waveform 7 and 8, random 3",
         [] {
             ChorusBlock b{1, 7, 3, 1, 0x64, 2, 3, 4}, last = b;
             last[1] = 0;
             return PushOnce(b, last, PushChorusChanges);
         },
         {Reg(320, 0x6400 | 7u << 2 | 1u << 1 | 1u), kApply}},
        {"chorus waveform 8 masks to 0; the modulation write brings no command",
         [] {
             ChorusBlock b{0, 8, 0, 0x11, 0, 0x22, 0x33, 0x44}, last{};
             return PushOnce(b, last, PushChorusChanges);
         },
         {Reg(320, 0), kApply, Reg(321, 0x11223344)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.run(), c.expected);
    }
}

TEST(Pushes, UnchangedBlocksSendNothing) {
    const PanelState s = Defaults();
    LastHandled last = Primed(s);
    PushChanges(s, last);
    for (int run = 0; run < 11; ++run) PushChanges(s, last);  // the equaliser's bands, one a run
    EXPECT_EQ(PushChanges(s, last), Writes{});
}

TEST(Pushes, PrimedCopiesSendTheWholeStateWithoutStoreOrClean) {
    PanelState s = Defaults();
    s.eq[kEqStore] = 1;
    s.fbc[4] = 1;
    s.presetIndex = 7;
    LastHandled last = Primed(s);
    const Writes first = PushChanges(s, last);
    const Writes expected = {
        Reg(517, 20000u << 16 | 20),
        Reg(514, 0x55555555),
        Reg(515, 0),
        Reg(128, 64u << 24 | 58u << 16 | 20000),  // the first band; one a run
        Reg(141, 0),                              // Bypass, and no store request
        Reg(64, 0),
        Reg(65, 50u << 24 | 50u << 16 | 50u << 8 | 10),
        Reg(192, 80u << 24 | 40u << 16 | 70u << 8),
        kApply,
        Reg(256, 50u << 24 | 10u << 16),
        Reg(257, 60u << 24 | 25u << 18),
        kApply,
        Reg(320, 50u << 8),
        kApply,
        Reg(321, 0u << 24 | 50u << 16 | 30u << 8 | 50),
        Reg(384, 16u << 16 | 127u << 8 | 127),
        Reg(32, 7),
    };
    EXPECT_EQ(first, expected);
    // The other eleven bands follow, one a tick, and then nothing.
    for (uint32_t band = 1; band < 12; ++band) {
        const Writes next = PushChanges(s, last);
        ASSERT_EQ(next.size(), 1u);
        EXPECT_EQ(next[0].address, 128 + band);
        EXPECT_EQ(next[0].data & 0xFFFF, static_cast<uint32_t>(s.eq[3 * band + 2]));
    }
    EXPECT_EQ(PushChanges(s, last), Writes{});
}

TEST(Pushes, EqualiserStoreWinsOverBypassAndBothFollowTheBand) {
    EqBlock b{}, last{};
    b[3 * 4] = 10;      // band B3's Q
    b[3 * 6 + 2] = 99;  // band B5's frequency
    b[kEqStore] = 1;
    b[kEqBypass] = 1;
    Writes out;
    PushEqChanges(b, last, out);
    EXPECT_EQ(out, (Writes{Reg(132, 10u << 24), Reg(140, 1)}));
    out.clear();
    PushEqChanges(b, last, out);
    EXPECT_EQ(out, (Writes{Reg(134, 99), Reg(141, 1)}));
    out.clear();
    PushEqChanges(b, last, out);
    EXPECT_EQ(out, Writes{});
    // Store toggled back: another request, still register 140 with the value 1.
    b[kEqStore] = 0;
    PushEqChanges(b, last, out);
    EXPECT_EQ(out, (Writes{Reg(140, 1)}));
}

TEST(Pushes, MiscSendsVolumesOnceAndThePresetIndexWhenItChanges) {
    MiscBlock b{31, 0, 127}, last{};
    int lastIndex = -1;
    Writes out;
    PushMiscChanges(b, last, 5, lastIndex, out);
    EXPECT_EQ(out, (Writes{Reg(384, 31u << 16 | 127), Reg(32, 5)}));  // never register 33
    out.clear();
    PushMiscChanges(b, last, 5, lastIndex, out);
    EXPECT_EQ(out, Writes{});
    PushMiscChanges(b, last, 0, lastIndex, out);
    EXPECT_EQ(out, (Writes{Reg(32, 0)}));
}

TEST(Pushes, CancellerCleanGoesOutOncePerToggle) {
    FbcBlock b{1000, 20, kFbcAllLock, kFbcBypassOff, 0}, last = b;
    Writes out;
    b[4] = 1;
    PushFbcChanges(b, last, out);
    b[4] = 0;
    PushFbcChanges(b, last, out);
    EXPECT_EQ(out, (Writes{Reg(516, 0xA5A5A5A5), Reg(516, 0xA5A5A5A5)}));
}

}  // namespace
}  // namespace velmora
