/*
 * Checks the computed equaliser response against known filter values and against itself, then the
 * decoding of packed notch words. Most tests start from a default block of raw entries, edit a few
 * of them and turn the block into levels in dB at chosen frequencies, per band and in total.
 * Expected levels come from closed forms where there are some: the gain at a peaking band's
 * centre, the Q at a pass filter's corner. Elsewhere a second computation is the reference: the
 * bands added up, a block already at its limits, or a curve built from scratch.
 */
#include "core/response.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

namespace velmora {
namespace {

using Block = std::array<int32_t, kEqEntries>;

// Band indexes in block order. The peaking bands count on from kB1, so kB1 + 4 is the one the
// steps below call B5.
constexpr int kLpf = 0;
constexpr int kHpf = 1;
constexpr int kB1 = 2;

// The page's defaults: Q 1 everywhere, no gain, the pass filters wide open.
Block DefaultBlock() {
    constexpr int32_t kFrequencies[kEqBands] = {20000, 20,   100,  200,  400,   800,
                                                1000,  2000, 4000, 6000, 10000, 16000};
    // The zeroed block also leaves the kEqBypass entry at 0, so a default curve is not bypassed.
    Block block{};
    for (int b = 0; b < kEqBands; ++b) {
        block[EqQEntry(b)] = 64;
        // Gains are stored as dB + 64, so 64 is 0 dB for a peaking band. The pass filters' value
        // has no effect on the curve, as PassFiltersIgnoreTheirGainEntries checks.
        block[EqGainEntry(b)] = b < kB1 ? 58 : 64;
        block[EqFrequencyEntry(b)] = kFrequencies[b];
    }
    return block;
}

// Frequency and Q go in as raw entries, but the gain is given in dB: -24 is stored as 40 and 24 as
// 88. For the two pass filters gainDb is silently dropped.
void SetBand(Block& block, int band, int32_t frequencyHz, int32_t qPosition, int32_t gainDb = 0) {
    block[EqFrequencyEntry(band)] = frequencyHz;
    block[EqQEntry(band)] = qPosition;
    if (band >= kB1) block[EqGainEntry(band)] = gainDb + 64;
}

// Each call fills a fresh EqCurve, so nothing kept from an earlier computation can reach the
// result. That makes it the reference for UpdateEqCurve.
EqCurve Curve(const Block& block, std::vector<double> frequencies) {
    EqCurve curve;
    ComputeEqCurve(block, frequencies, curve);
    return curve;
}

double Db(double ratio) {
    return 20 * std::log10(ratio);
}

TEST(EqResponse, PositionsMeanWhatTheLabelsSay) {
    // The four Q values lie on 30^((position - 64) / 64): position 96 gives the square root of 30,
    // 5.477. Positions 4 and 124 are equally far from 64, so their Qs are reciprocals.
    EXPECT_DOUBLE_EQ(EqQ(64), 1.0);
    EXPECT_NEAR(EqQ(4), 0.041, 0.0005);
    EXPECT_NEAR(EqQ(124), 24.255, 0.0005);
    EXPECT_NEAR(EqQ(96), 5.477, 0.0005);
    EXPECT_EQ(EqGainDb(40), -24);
    EXPECT_EQ(EqGainDb(88), 24);
}

// A peaking band reaches its gain at its own frequency, whatever its Q, and leaves the rest of the
// spectrum alone.
TEST(EqResponse, PeakingBandGivesItsGainAtItsFrequencyAndNothingFarAway) {
    struct Case {
        int band;
        int32_t frequencyHz, qPosition, gainDb;
        double farHz;  // two decades away or more; 0: a Q of 0.041 spreads over the whole axis
    };
    // The cases include both gain limits (-24 and 24 dB), both Q limits (4 and 124) and both ends
    // of the frequency axis (20 and 20000 Hz).
    const Case cases[] = {
        {kB1, 100, 64, 12, 19000},     {kB1 + 3, 4000, 64, -24, 20}, {kB1 + 4, 1000, 96, 24, 20},
        {kB1 + 9, 20000, 100, 9, 100}, {kB1 + 1, 20, 124, -7, 5000}, {kB1 + 5, 2000, 80, 3, 20},
        {kB1 + 2, 50, 64, 24, 18000},  {kB1 + 7, 6000, 4, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "band " << c.band << " at " << c.frequencyHz << " Hz, Q "
                                        << c.qPosition << ", " << c.gainDb << " dB");
        Block block = DefaultBlock();
        SetBand(block, c.band, c.frequencyHz, c.qPosition, c.gainDb);
        const EqCurve curve = Curve(block, {static_cast<double>(c.frequencyHz), c.farHz});
        // The band's own level is read, not the total, because the default pass filters have their
        // corners at 20 and 20000 Hz and would add to the total near the ends of the axis.
        const auto& own = curve.bandDb[static_cast<size_t>(c.band)];
        EXPECT_NEAR(own[0], c.gainDb, 0.1);
        if (c.farHz > 0) {
            EXPECT_NEAR(own[1], 0, 0.1);
        }
    }
}

// At its corner a pass filter's level is its Q: 0.707 is the -3 dB corner of the textbook filter.
TEST(EqResponse, PassFilterAtItsCornerGivesTheLevelOfItsQ) {
    // Designed directly, because the Q entry moves in steps and has no position for exactly 0.707.
    // The level expected is 20 * log10(0.7071) = -3.0103 dB. The loops after this one take the way
    // through the block's entries.
    for (const EqBandKind kind : {EqBandKind::LowPass, EqBandKind::HighPass}) {
        for (const double hz : {20.0, 1000.0, 20000.0}) {
            EXPECT_NEAR(BiquadLevelDb(DesignBiquad({kind, hz, std::sqrt(0.5), 0}), hz), -3.0103,
                        0.005)
                << hz << " Hz";
        }
    }
    for (const int band : {kLpf, kHpf}) {
        for (const int32_t hz : {20, 1000, 20000}) {
            for (const int32_t q : {4, 57, 64, 96, 124}) {
                Block block = DefaultBlock();
                SetBand(block, band, hz, q);
                // The expected level uses EqQ itself, so this shows only that the filter follows
                // EqQ; PositionsMeanWhatTheLabelsSay pins the values of EqQ.
                EXPECT_NEAR(Curve(block, {double(hz)}).bandDb[size_t(band)][0], Db(EqQ(q)), 0.01)
                    << (band == kLpf ? "LPF" : "HPF") << " at " << hz << " Hz, Q position " << q;
            }
        }
    }
}

// The corner test alone would pass with the two pass filters swapped.
TEST(EqResponse, PassFiltersPassTheirSideAndCutTheOther) {
    Block block = DefaultBlock();
    SetBand(block, kLpf, 1000, 57);
    SetBand(block, kHpf, 1000, 57);
    const EqCurve curve = Curve(block, {20, 10000});
    EXPECT_NEAR(curve.bandDb[kLpf][0], 0, 0.1);
    EXPECT_LT(curve.bandDb[kLpf][1], -35);  // second order: 40 dB a decade
    // 20 Hz is log10(50) = 1.7 decades below the corner, so a slope of 40 dB a decade gives about
    // -68 dB, and -60 leaves some room.
    EXPECT_LT(curve.bandDb[kHpf][0], -60);
    EXPECT_NEAR(curve.bandDb[kHpf][1], 0, 0.1);
}

TEST(EqResponse, TwelveBandsSumInDecibels) {
    Block block = DefaultBlock();
    SetBand(block, kLpf, 1000, 57);
    SetBand(block, kHpf, 1000, 100);
    // Every band sits at 1000 Hz with a Q of its own, so at that point each one adds exactly its
    // gain or its corner level. The gains b - 5 run from -3 dB for band 2 to 6 dB for band 11.
    for (int b = kB1; b < kEqBands; ++b) SetBand(block, b, 1000, 40 + 8 * (b - kB1), b - 5);
    // About -3.2 dB and 16.6 dB; with the 15 dB of the peaking bands the total is about 28.4 dB.
    const double passDb = Db(EqQ(57)) + Db(EqQ(100));
    const double peakingDb = -3 - 2 - 1 + 0 + 1 + 2 + 3 + 4 + 5 + 6;
    const EqCurve curve = Curve(block, {1000});
    EXPECT_NEAR(curve.totalDb[0], passDb + peakingDb, 0.1);

    // Everywhere else too, the sum is the bands' levels added.
    const std::vector<double> f = LogFrequencies(64);
    const EqCurve wide = Curve(block, f);
    for (size_t i = 0; i < f.size(); ++i) {
        double sum = 0;
        for (const auto& band : wide.bandDb) sum += band[i];
        EXPECT_NEAR(wide.totalDb[i], sum, 1e-9) << f[i] << " Hz";
        // The single-point function has to agree with the curve at each frequency.
        EXPECT_NEAR(EqLevelDb(DecodeEqualiser(block), f[i]), wide.totalDb[i], 1e-9)
            << f[i] << " Hz";
    }
}

// A curve brought up to date band by band equals the curve computed whole, to the last bit; and a
// band left out of the update keeps its old level, which is how a wrong mask shows.
TEST(EqResponse, UpdatingTheChangedBandsGivesTheWholeCurve) {
    // One edit and the mask that belongs to it: bit b stands for band b. Bypass is no band, so
    // switching it has mask 0 and the update must take it from the decoded settings.
    struct Step {
        const char* name;
        void (*change)(Block&);
        uint32_t bands;
    };
    // The steps build on each other, since the block and the kept curve carry over; their order
    // matters. Two bands change while Bypass is on, when the total stays flat, so that leaving
    // Bypass with mask 0 gives the right total only if their levels were updated meanwhile.
    const Step steps[] = {
        {"B5's gain", [](Block& b) { b[EqGainEntry(kB1 + 4)] = 64 + 9; }, 1u << (kB1 + 4)},
        {"B5's gain again", [](Block& b) { b[EqGainEntry(kB1 + 4)] = 64 - 3; }, 1u << (kB1 + 4)},
        {"the low-pass corner", [](Block& b) { b[EqFrequencyEntry(kLpf)] = 3000; }, 1u << kLpf},
        {"Bypass", [](Block& b) { b[kEqBypass] = 1; }, 0},
        {"two bands in Bypass",
         [](Block& b) {
             b[EqQEntry(kHpf)] = 90;
             b[EqFrequencyEntry(kB1)] = 50;
             b[EqGainEntry(kB1)] = 64 + 6;
         },
         (1u << kHpf) | (1u << kB1)},
        {"out of Bypass", [](Block& b) { b[kEqBypass] = 0; }, 0},
    };
    // Past half the sample rate as well, where there is no level.
    std::vector<double> f = LogFrequencies(300);
    f.push_back(30000);
    Block block = DefaultBlock();
    EqCurve kept;
    UpdateEqCurve(DecodeEqualiser(block), f, 0, kept);  // a new curve is computed whole
    // Exact equality, with two NaNs counted as equal. NaN == NaN is false, so without that the
    // 30000 Hz point would fail every comparison.
    auto same = [](const std::vector<double>& a, const std::vector<double>& b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i) {
            if (!(a[i] == b[i] || (std::isnan(a[i]) && std::isnan(b[i])))) return false;
        }
        return true;
    };
    EXPECT_TRUE(same(kept.totalDb, Curve(block, f).totalDb));
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change(block);
        // Copied before the update, to replay the same edit below with an empty mask.
        const EqCurve stale = kept;
        UpdateEqCurve(DecodeEqualiser(block), f, step.bands, kept);
        const EqCurve whole = Curve(block, f);
        EXPECT_EQ(kept.bypass, whole.bypass);
        EXPECT_TRUE(same(kept.totalDb, whole.totalDb));
        for (int b = 0; b < kEqBands; ++b) EXPECT_TRUE(same(kept.bandDb[b], whole.bandDb[b])) << b;
        EqCurve missed = stale;
        UpdateEqCurve(DecodeEqualiser(block), f, 0, missed);
        for (int b = 0; b < kEqBands; ++b) {
            if (step.bands & (1u << b)) {
                // This needs each step to really alter the level of every band in its mask. Moving
                // a peaking band's frequency at 0 dB would leave it flat, which is why the step
                // for kB1 sets a gain too.
                EXPECT_FALSE(same(missed.bandDb[b], whole.bandDb[b]))
                    << "band " << b << " left out";
            }
        }
    }
    // Other points, as many as before: computed afresh, not from the old points' kept sines.
    std::vector<double> g = f;
    // One point moves at the start and one in the middle while the count stays the same, so
    // comparing sizes alone would miss the change.
    g[0] = 25;
    g[150] *= 1.5;
    UpdateEqCurve(DecodeEqualiser(block), g, 0, kept);
    EXPECT_TRUE(same(kept.totalDb, Curve(block, g).totalDb));
}

TEST(EqResponse, BypassIsFlatButEachBandStillShowsItsSetting) {
    Block block = DefaultBlock();
    SetBand(block, kB1 + 4, 1000, 64, 12);
    SetBand(block, kLpf, 2000, 64);
    // Both bands are set to shape the curve first, so a flat total can only come from Bypass.
    block[kEqBypass] = 1;
    const std::vector<double> f = LogFrequencies(200);
    const EqCurve curve = Curve(block, f);
    EXPECT_TRUE(curve.bypass);
    for (size_t i = 0; i < f.size(); ++i) EXPECT_EQ(curve.totalDb[i], 0) << f[i] << " Hz";
    EXPECT_NEAR(EqLevelDb(DecodeEqualiser(block), 1000), 0, 0);
    EXPECT_NEAR(Curve(block, {1000}).bandDb[kB1 + 4][0], 12, 0.1);
}

TEST(EqResponse, EntriesOutOfRangeAreTakenAtTheirLimitsAndNamed) {
    struct Case {
        int entry;
        int32_t value;
        int32_t limit;
    };
    // Each entry has one bad value and the limit it must act as. INT32_MIN needs the clamp to come
    // before the 64 is subtracted, as that subtraction would overflow.
    const Case cases[] = {
        {EqFrequencyEntry(kLpf), 30000, 20000},  // above the sample rate's half
        {EqFrequencyEntry(kB1), 0, 20},
        {EqFrequencyEntry(kB1 + 9), -5, 20},
        {EqQEntry(kHpf), 0, 4},
        {EqQEntry(kB1 + 3), 1000, 124},
        {EqGainEntry(kB1 + 2), 200, 88},
        {EqGainEntry(kB1 + 2), INT32_MIN, 40},
        {kEqBypass, 7, 1},
        {kEqBypass, -1, 0},
    };
    const std::vector<double> f = LogFrequencies(32);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "entry " << c.entry << " = " << c.value);
        Block bad = DefaultBlock();
        bad[size_t(c.entry)] = c.value;
        Block limit = DefaultBlock();
        limit[size_t(c.entry)] = c.limit;
        const EqCurve got = Curve(bad, f);
        const EqCurve want = Curve(limit, f);
        // One bit per block entry, not per band. The shift is done in 64 bits because entry
        // indexes can go past 31.
        EXPECT_EQ(got.outOfRange, uint64_t{1} << c.entry);
        EXPECT_EQ(want.outOfRange, 0u);
        EXPECT_EQ(got.bypass, want.bypass);
        for (size_t i = 0; i < f.size(); ++i) {
            // Checked separately because two equal infinities would pass the comparison that
            // follows.
            ASSERT_TRUE(std::isfinite(got.totalDb[i])) << f[i] << " Hz";
            EXPECT_DOUBLE_EQ(got.totalDb[i], want.totalDb[i]) << f[i] << " Hz";
        }
    }
}

TEST(EqResponse, PassFiltersIgnoreTheirGainEntries) {
    Block block = DefaultBlock();
    // 0 would be below the limit of 40 for a peaking band, yet outOfRange stays 0: these entries
    // are left out of the range check as well.
    block[EqGainEntry(kLpf)] = 0;
    block[EqGainEntry(kHpf)] = 88;
    const EqCurve curve = Curve(block, {20, 1000, 20000});
    const EqCurve defaults = Curve(DefaultBlock(), {20, 1000, 20000});
    EXPECT_EQ(curve.outOfRange, 0u);
    EXPECT_EQ(curve.totalDb, defaults.totalDb);
}

TEST(EqResponse, NoLevelOutsideZeroToHalfTheSampleRate) {
    Block block = DefaultBlock();
    // NaN marks a point without a level, and Bypass must not turn it into 0 dB. The NaN frequency
    // is the subtle one, since it compares false against both limits.
    for (const int32_t bypass : {0, 1}) {
        block[kEqBypass] = bypass;
        const EqCurve curve = Curve(block, {-1, 24001, NAN, 10000});
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_TRUE(std::isnan(curve.totalDb[i])) << i;
            EXPECT_TRUE(std::isnan(curve.bandDb[kB1][i])) << i;
        }
        EXPECT_TRUE(std::isfinite(curve.totalDb[3]));
        EXPECT_TRUE(std::isnan(EqLevelDb(DecodeEqualiser(block), 30000)));
    }
}

TEST(EqResponse, LogFrequenciesSpanTheAxis) {
    const std::vector<double> f = LogFrequencies(512);
    ASSERT_EQ(f.size(), 512u);
    EXPECT_EQ(f.front(), 20);
    EXPECT_EQ(f.back(), 20000);
    for (size_t i = 1; i < f.size(); ++i) {
        // 512 points make 511 equal steps in the logarithm over a ratio of 1000, so each frequency
        // is about 1.0136 times the one before.
        EXPECT_NEAR(std::log(f[i] / f[i - 1]), std::log(1000.0) / 511, 1e-12) << i;
    }
    EXPECT_TRUE(LogFrequencies(0).empty());
    EXPECT_TRUE(LogFrequencies(-3).empty());
    // A single point has no step to divide the axis by, so it is just the lower end.
    EXPECT_EQ(LogFrequencies(1), std::vector<double>{20});
}

TEST(Notch, FilterWordsAsTheCancellerPageReadsThem) {
    struct Case {
        uint32_t word;
        std::optional<int> frequencyHz, depthDb;
    };
    // The low 16 bits are the frequency in Hz, accepted from 20 to 20000. The next byte is the
    // depth plus 64: 52 gives -12 dB and 0 gives -64 dB, while 64 and above make the word no
    // notch.
    const Case cases[] = {
        {52u << 16 | 1000, 1000, -12},
        {0xFF000000u | 52u << 16 | 1000, 1000, -12},  // the top byte is not used
        {20, 20, -64},
        {63u << 16 | 20000, 20000, -1},
        {19, {}, {}},
        {20001, {}, {}},
        {64u << 16 | 1000, {}, {}},
        {0xFFu << 16 | 1000, {}, {}},
        {0, {}, {}},
        {0xFFFFFFFFu, {}, {}},
    };
    for (const Case& c : cases) {
        const std::optional<Notch> n = NotchFromWord(c.word);
        // An assertion that ends the test, because the body below dereferences both the notch and
        // the expected values.
        ASSERT_EQ(n.has_value(), c.frequencyHz.has_value()) << std::hex << c.word;
        if (n) {
            EXPECT_EQ(n->frequencyHz, *c.frequencyHz) << std::hex << c.word;
            EXPECT_EQ(n->depthDb, *c.depthDb) << std::hex << c.word;
        }
    }
}

}  // namespace
}  // namespace velmora
