// The register pushes as pure functions: bit packing at the edges of every field, what changes
// send, the order inside one run, and priming; and the sent copies that settle each tick's writes.
#include "core/pushes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>

#include "core/sentcopies.h"

namespace velmora {

// Has to sit in the namespace of Write itself: argument-dependent lookup from inside the test
// library would not find it in the unnamed namespace below. The final std::dec returns the stream
// to decimal for whatever is printed next.
std::ostream& operator<<(std::ostream& os, const Write& w) {
    return os << (w.command ? "cmd " : "reg ") << std::dec << w.address << " = 0x" << std::hex
              << w.data << std::dec;
}

namespace {

constexpr Write Reg(uint32_t address, uint32_t data) {
    return {false, address, data};
}
// The command expected after writes to registers 192, 257 and 320. It comes once behind the
// register writes of its page, and not at all behind 321.
constexpr Write kApply{true, reg::kCommandApply, 0};

// Converts before shifting, so a value of 128 or more moved into the top byte does not overflow a
// signed int.
uint32_t U32(int v) {
    return static_cast<uint32_t>(v);
}

PanelState Defaults() {
    PanelState s;
    // The order here must match the fill calls below, which pick the tables by index.
    const PageTable* const tables[] = {&EqTable(),     &FbcTable(),   &NoiseGateTable(),
                                       &ReverbTable(), &DelayTable(), &ChorusTable(),
                                       &MiscTable()};
    auto fill = [](auto& block, const PageTable& t) {
        for (size_t i = 0; i < block.size(); ++i) {
            // The cast takes its type from the block, so one lambda serves blocks with different
            // element types. Entry i of a block belongs to entry i of its table.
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
    // `lastHandled` arrives by value, so the push updates a local copy, and the empty `resend`
    // means that only differences between the two blocks can cause a write.
    Writes out;
    SlotSet resend;
    push(block, lastHandled, resend, out);
    EXPECT_EQ(lastHandled, block) << "the copy follows the block";
    return out;
}

TEST(Pushes, ByteFieldsAreMaskedOrPackedAtTheirEdges) {
    // The cases hold plain function pointers, which works because the lambdas capture nothing.
    struct Case {
        const char* name;
        Writes (*run)();
        Writes expected;
    };
    const Case cases[] = {
        {"gate on 3 gives 1",
         [] {
             // Only entry 0 differs from the copy, so register 65 stays silent. The switch keeps
             // its lowest bit: 3 gives 1.
             NoiseGateBlock b{3, 1, 2, 3, 4}, last = b;
             last[0] = 0;
             return PushOnce(b, last, PushNoiseGateChanges);
         },
         {Reg(64, 1)}},
        {"gate on 2 gives 0; times packed release, attack, window, threshold",
         [] {
             // A change is judged on the entry, not on the packed value: 2 against 0 packs to the
             // same 0, yet register 64 is written.
             NoiseGateBlock b{2, 0x11, 0x22, 0x33, 0x44}, last{};
             return PushOnce(b, last, PushNoiseGateChanges);
         },
         {Reg(64, 0), Reg(65, 0x22113344)}},
        {"reverb flags of 2 and 3",
         [] {
             // The three flags keep their lowest bits, 1, 0 and 1, which makes 5 in bits 0 to 2.
             // Above them come 255 = 0xFF, 100 = 0x64 and 80 = 0x50.
             ReverbBlock b{3, 2, 3, 100, 255, 80}, last{};
             return PushOnce(b, last, PushReverbChanges);
         },
         {Reg(192, 0x5064FF05), kApply}},
        {"delay length 63 fits, 64 wraps to 0; type 7 and 8",
         [] {
             // Each length has six bits, so 64 becomes 0 without spilling into its neighbour, and
             // type 7 fills its three bits above the switch.
             DelayBlock b{1, 7, 0xAA, 240, 63, 64, 63, 1, 2, 3}, last = b;
             last[0] = 0;
             return PushOnce(b, last, PushDelayChanges);
         },
         {Reg(257, 240u << 24 | 63u << 18 | 0u << 12 | 63u << 6 | 7u << 1 | 1u), kApply}},
        {"delay type 8 masks to 0; only the times write brings a command",
         [] {
             // Entry 2 triggers register 256, packed from entries 2, 7, 8 and 9; entry 1 triggers
             // register 257, where type 8 masks to 0 and only entry 3 is left in the top byte.
             DelayBlock b{0, 8, 0xAA, 1, 0, 0, 0, 0xBB, 0xCC, 0xDD}, last = b;
             last[2] = 0;
             last[1] = 0;
             return PushOnce(b, last, PushDelayChanges);
         },
         {Reg(256, 0xAABBCCDD), Reg(257, 1u << 24), kApply}},
        {"chorus waveform 7 and 8, random 3",
         [] {
             // The waveform fills bits 2 to 4 and the random flag keeps its lowest bit in bit 1,
             // so the register reads 0x641F.
             ChorusBlock b{1, 7, 3, 1, 0x64, 2, 3, 4}, last = b;
             last[1] = 0;
             return PushOnce(b, last, PushChorusChanges);
         },
         {Reg(320, 0x6400 | 7u << 2 | 1u << 1 | 1u), kApply}},
        {"chorus waveform 8 masks to 0; the modulation write brings no command",
         [] {
             // Register 321 is packed from entries 3, 5, 6 and 7 and follows the command, which
             // belongs to register 320 alone.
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
    // The first push has sent one band, so eleven more runs are needed before silence can be
    // expected.
    for (int run = 0; run < 11; ++run) PushChanges(s, last);  // the equaliser's bands, one a run
    EXPECT_EQ(PushChanges(s, last), Writes{});
}

TEST(Pushes, PrimedCopiesSendTheWholeStateWithoutStoreOrClean) {
    PanelState s = Defaults();
    // Both one-shot entries are set, yet registers 140 and 516 must not appear below: priming
    // makes the registers go out but counts these requests as already handled.
    s.eq[kEqStore] = 1;
    s.fbc[4] = 1;
    s.presetIndex = 7;
    LastHandled last = Primed(s);
    const Writes first = PushChanges(s, last);
    // Registers whose value is 0 are listed too, so priming forces a write rather than comparing
    // against zero. The order is part of the check.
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
        // The low 16 bits carry the band's frequency, entry 3 * band + 2.
        EXPECT_EQ(next[0].data & 0xFFFF, static_cast<uint32_t>(s.eq[3 * band + 2]));
    }
    EXPECT_EQ(PushChanges(s, last), Writes{});
}

TEST(Pushes, EqualiserStoreWinsOverBypassAndBothFollowTheBand) {
    // Each band takes three entries, Q, gain and frequency, and writes register 128 + band. Entry
    // 12 is therefore the Q of register 132 and entry 20 the frequency of register 134.
    EqBlock b{}, last{};
    b[3 * 4] = 10;      // band B3's Q
    b[3 * 6 + 2] = 99;  // band B5's frequency
    b[kEqStore] = 1;
    b[kEqBypass] = 1;
    Writes out;
    // Carries the scan position from run to run, so it must outlive the single calls.
    int nextBand = 0;
    SlotSet resend;
    // A run sends at most one band and one of store and bypass. The bypass change is postponed,
    // not lost: it goes out with the second band on the next run.
    PushEqChanges(b, last, nextBand, resend, out);
    EXPECT_EQ(out, (Writes{Reg(132, 10u << 24), Reg(140, 1)}));
    out.clear();
    PushEqChanges(b, last, nextBand, resend, out);
    EXPECT_EQ(out, (Writes{Reg(134, 99), Reg(141, 1)}));
    out.clear();
    PushEqChanges(b, last, nextBand, resend, out);
    EXPECT_EQ(out, Writes{});
    // Store toggled back: another request, still register 140 with the value 1.
    b[kEqStore] = 0;
    PushEqChanges(b, last, nextBand, resend, out);
    EXPECT_EQ(out, (Writes{Reg(140, 1)}));
}

TEST(Pushes, MiscSendsVolumesOnceAndThePresetIndexWhenItChanges) {
    MiscBlock b{31, 0, 127}, last{};
    // -1 equals no index used here, so the first run sends the index.
    int lastIndex = -1;
    Writes out;
    SlotSet resend;
    PushMiscChanges(b, last, 5, lastIndex, resend, out);
    EXPECT_EQ(out, (Writes{Reg(384, 31u << 16 | 127), Reg(32, 5)}));  // never register 33
    out.clear();
    PushMiscChanges(b, last, 5, lastIndex, resend, out);
    EXPECT_EQ(out, Writes{});
    // An index of 0 is sent like any other, since only the comparison with the last one counts.
    PushMiscChanges(b, last, 0, lastIndex, resend, out);
    EXPECT_EQ(out, (Writes{Reg(32, 0)}));
}

// Entry 4 acts as a toggle: going to 1 and going back to 0 each send the same value to register
// 516. `out` is not cleared in between, so it shows both requests.
TEST(Pushes, CancellerCleanGoesOutOncePerToggle) {
    FbcBlock b{1000, 20, kFbcAllLock, kFbcBypassOff, 0}, last = b;
    Writes out;
    SlotSet resend;
    b[4] = 1;
    PushFbcChanges(b, last, resend, out);
    b[4] = 0;
    PushFbcChanges(b, last, resend, out);
    EXPECT_EQ(out, (Writes{Reg(516, 0xA5A5A5A5), Reg(516, 0xA5A5A5A5)}));
}

TEST(Pushes, AnOwedSlotGoesOutWithTheValueOfNowAndHoldsBackNoOtherBand) {
    PanelState s = Defaults();
    LastHandled last;
    // Copies the page blocks alone, which is why the preset index follows separately. With all of
    // it counted as handled, only the slots marked for resending and the later edits can produce
    // writes.
    static_cast<PageBlocks&>(last) = s;
    last.presetIndex = s.presetIndex;
    last.resend.set(static_cast<size_t>(Slot::EqFirstBand));  // the first band, owed
    last.resend.set(static_cast<size_t>(Slot::Reverb));
    s.eq[EqGainEntry(0)] = 3;  // edited since it was handed out
    s.eq[EqGainEntry(4)] = 7;  // another band changed
    Writes first = PushChanges(s, last);
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[0],
              Reg(128, U32(s.eq[EqQEntry(0)]) << 24 | 3u << 16 | U32(s.eq[EqFrequencyEntry(0)])));
    EXPECT_EQ(first[1].address, reg::kReverb);
    EXPECT_EQ(first[2], kApply);
    // The first band is owed again at once (its write failed once more): the other still has its
    // turn.
    last.resend.set(static_cast<size_t>(Slot::EqFirstBand));
    // The scan goes on behind band 0, so band 4 gets its turn although band 0 is owed again; band
    // 0 follows once the scan has wrapped round. Starting from band 0 each time would let a
    // failing band block the others.
    const Writes second = PushChanges(s, last);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].address, 132u);
    const Writes third = PushChanges(s, last);
    ASSERT_EQ(third.size(), 1u);
    EXPECT_EQ(third[0].address, 128u);
    EXPECT_EQ(PushChanges(s, last), Writes{});
}

// ---- the sent copies ----

// A panel whose copies are all sent: the whole state's writes went out and were answered.
struct Settled {
    PanelState state = Defaults();
    SentCopies sent;
    Settled() {
        // The first push carries the whole state with one band and each later push one more band,
        // so kEqBands runs empty the queue.
        for (int run = 0; run < kEqBands; ++run) {
            const Writes w = sent.Push(state);
            sent.Settle(w, std::vector<Delivery>(w.size(), Delivery::Answered));
        }
        // Tests built on this object count single writes, so anything still pending here would
        // spoil their results.
        EXPECT_EQ(sent.Push(state), Writes{});
    }
    // One tick: its writes, each delivered as `fate` says for its slot (answered otherwise).
    Writes Tick(Delivery fate, Slot faulty, std::vector<Slot>* unconfirmed = nullptr) {
        const Writes w = sent.Push(state);
        // Settle matches deliveries to writes by position, so there must be exactly one for each
        // write, in the same order.
        std::vector<Delivery> d;
        for (const Write& x : w) d.push_back(x.slot == faulty ? fate : Delivery::Answered);
        const std::vector<Slot> told = sent.Settle(w, d);
        if (unconfirmed) *unconfirmed = told;
        return w;
    }
};

// Leaves commands out, because their address is a command number and could coincide with a
// register's.
size_t Count(const Writes& w, uint32_t address) {
    return static_cast<size_t>(std::count_if(
        w.begin(), w.end(), [&](const Write& x) { return !x.command && x.address == address; }));
}

TEST(SentCopies, EachWriteIsSettledByWhatBecameOfIt) {
    struct Case {
        const char* name;
        Delivery fate;
        int sentNextTick;  // of the faulty slot's register
        bool told;         // the user hears the request was not confirmed
    };
    // A register write: sent again unless answered, with the value then current.
    const Case registerCases[] = {
        {"answered", Delivery::Answered, 0, false},
        {"unanswered", Delivery::Unanswered, 1, false},
        {"refused", Delivery::NotSent, 1, false},
    };
    for (const Case& c : registerCases) {
        SCOPED_TRACE(c.name);
        Settled p;
        p.state.reverb[5] = 11;
        p.Tick(c.fate, Slot::Reverb);
        // A later edit supersedes an owed value.
        if (c.sentNextTick) p.state.reverb[5] = 12;
        // With the fate Answered, each write of this tick is confirmed whatever slot is named.
        const Writes next = p.Tick(Delivery::Answered, Slot::Count);
        ASSERT_EQ(Count(next, reg::kReverb), static_cast<size_t>(c.sentNextTick));
        if (c.sentNextTick) {
            // Reverb entry 5 is the top byte of its register, so 12 rather than 11 shows that the
            // resend took the current value.
            EXPECT_EQ(next[0].data >> 24, 12u);
            EXPECT_EQ(next.size(), 2u) << "with the command that takes it up";
        }
        EXPECT_EQ(p.sent.Push(p.state), Writes{});
    }
    // A one-shot request: repeated only when it certainly never went out.
    const Case oneShotCases[] = {
        {"answered", Delivery::Answered, 0, false},
        {"unanswered or late", Delivery::Unanswered, 0, true},
        {"refused", Delivery::NotSent, 1, false},
    };
    for (const Case& c : oneShotCases) {
        for (const Slot slot : {Slot::FbcClean, Slot::EqStore}) {
            SCOPED_TRACE(std::string(c.name) + " " + SlotName(slot));
            Settled p;
            const uint32_t address = slot == Slot::FbcClean ? reg::kFbcClean : reg::kEqStore;
            (slot == Slot::FbcClean ? p.state.fbc[4] : p.state.eq[kEqStore]) ^= 1;
            std::vector<Slot> told;
            EXPECT_EQ(Count(p.Tick(c.fate, slot, &told), address), 1u);
            EXPECT_EQ(told, c.told ? std::vector<Slot>{slot} : std::vector<Slot>{});
            // Three failing ticks more change nothing about how often it goes out.
            size_t again = 0;
            // Adds up three ticks, so the refused case expects one repeat in total, not one per
            // tick.
            for (int t = 0; t < 3; ++t) again += Count(p.Tick(c.fate, Slot::Count), address);
            EXPECT_EQ(again, static_cast<size_t>(c.sentNextTick));
        }
    }
}

TEST(SentCopies, TheWholeStateAskedForDuringAFailingTickStillGoesOut) {
    Settled p;
    p.state.gate[0] = 1;
    const Writes w = p.sent.Push(p.state);
    // The request arrives between Push and Settle. Settling the failed writes of the older push
    // must not clear it; the next Push does, once it has handed out the whole state.
    p.sent.RequestWholeState();  // DownLoad, while the tick is under way
    p.sent.Settle(w, std::vector<Delivery>(w.size(), Delivery::NotSent));
    EXPECT_TRUE(p.sent.WholeStateRequested());
    const Writes whole = p.sent.Push(p.state);
    EXPECT_EQ(whole.size(), 17u) << "every register but eleven bands, which follow a tick each";
    EXPECT_FALSE(p.sent.WholeStateRequested());
}

TEST(SentCopies, AOneShotRequestNeverSentSurvivesTheWholeState) {
    Settled p;
    p.state.fbc[4] ^= 1;
    std::vector<Slot> told;
    p.Tick(Delivery::NotSent, Slot::FbcClean, &told);
    // A whole-state push carries no one-shot requests of its own, so the clean request can only
    // appear because it is still owed from the refused tick.
    p.sent.RequestWholeState();  // the processor came back
    EXPECT_EQ(Count(p.sent.Push(p.state), reg::kFbcClean), 1u);
}

}  // namespace
}  // namespace velmora
