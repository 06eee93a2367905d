/*
 * Computes the equaliser's level in dB over frequency from the panel block. DecodeEqualiser clamps
 * the raw entries into band settings, DesignBiquad makes a second-order section of each band, and
 * LevelDb evaluates a section at one frequency. The sections act in series, so their dB levels add
 * up to the total; bypass sets the total to 0 and leaves the band levels as they are.
 * ComputeEqCurve works out all bands afresh, while UpdateEqCurve can keep levels from an earlier
 * call. Frequencies outside 0 to half the sample rate give NaN. NotchFromWord stands apart and
 * unpacks one notch from a 32-bit word.
 */
#include "core/response.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace velmora {
namespace {

constexpr int kFirstPeakingBand = 2;

// Takes entry `index` into the range of its row and notes when it had to.
int32_t Clamp(std::span<const int32_t, kEqEntries> block, int index, uint64_t& outOfRange) {
    const Range& range = EqTable().entries[static_cast<size_t>(index)].range;
    const int32_t value = block[static_cast<size_t>(index)];
    if (value >= range.minimum && value <= range.maximum) return value;
    // One bit per entry, so an index has to stay below 64.
    outOfRange |= uint64_t{1} << index;
    return std::clamp(value, range.minimum, range.maximum);
}

// sin^2(w / 2) at `frequencyHz`. Levels taken from it rather than from cos w stay accurate where a
// section's poles sit close to z = 1, as those of a 20 Hz high-pass at 48 kHz do.
double Phi(double frequencyHz, double sampleRate) {
    const double s = std::sin(std::numbers::pi * frequencyHz / sampleRate);
    return s * s;
}

// |c0 + c1 z^-1 + c2 z^-2|^2 on the unit circle, in terms of phi = sin^2(w / 2).
double SquaredMagnitude(double c0, double c1, double c2, double phi) {
    // Follows from cos w = 1 - 2 phi and cos 2w = 1 - 8 phi + 8 phi^2. With coefficients 1, 1, 1
    // at w = pi, where phi is 1, it gives 9 - 4 * 6 + 16 = 1, which is |1 - 1 + 1|^2.
    const double sum = c0 + c1 + c2;
    return sum * sum - 4 * (c0 * c1 + 4 * c0 * c2 + c1 * c2) * phi + 16 * c0 * c2 * phi * phi;
}

double LevelDb(const Biquad& f, double phi) {
    // 10 log10 through the natural logarithm, which the library computes several times faster.
    constexpr double kDbPerNeper = 10 / std::numbers::ln10;
    // The ratio is of squared magnitudes, hence 10 and not 20 in the factor. At 0 Hz a high-pass
    // numerator is 0 and the level is minus infinity, not NaN.
    return kDbPerNeper *
           std::log(SquaredMagnitude(f.b0, f.b1, f.b2, phi) / SquaredMagnitude(1, f.a1, f.a2, phi));
}

bool WithinBand(double frequencyHz, double sampleRate) {
    return frequencyHz >= 0 && frequencyHz <= sampleRate / 2;
}

}  // namespace

EqSettings DecodeEqualiser(std::span<const int32_t, kEqEntries> block) {
    EqSettings s;
    for (int b = 0; b < kEqBands; ++b) {
        EqBand& band = s.bands[static_cast<size_t>(b)];
        band.kind = b == 0   ? EqBandKind::LowPass
                    : b == 1 ? EqBandKind::HighPass
                             : EqBandKind::Peaking;
        band.q = EqQ(Clamp(block, EqQEntry(b), s.outOfRange));
        band.frequencyHz = Clamp(block, EqFrequencyEntry(b), s.outOfRange);
        // The pass filters' gain entries are unused, whatever they hold.
        band.gainDb =
            b >= kFirstPeakingBand ? EqGainDb(Clamp(block, EqGainEntry(b), s.outOfRange)) : 0;
    }
    s.bypass = Clamp(block, kEqBypass, s.outOfRange) != 0;
    return s;
}

Biquad DesignBiquad(const EqBand& band, double sampleRate) {
    const double w0 = 2 * std::numbers::pi * band.frequencyHz / sampleRate;
    const double cosW0 = std::cos(w0);
    const double alpha = std::sin(w0) / (2 * band.q);
    double b0 = 0, b1 = 0, b2 = 0, a0 = 0, a1 = -2 * cosW0, a2 = 0;
    switch (band.kind) {
        case EqBandKind::LowPass:
            b0 = b2 = (1 - cosW0) / 2;
            b1 = 1 - cosW0;
            a0 = 1 + alpha;
            a2 = 1 - alpha;
            break;
        case EqBandKind::HighPass:
            b0 = b2 = (1 + cosW0) / 2;
            b1 = -(1 + cosW0);
            a0 = 1 + alpha;
            a2 = 1 - alpha;
            break;
        case EqBandKind::Peaking: {
            // Dividing by 40 gives the square root of the amplitude gain, since the gain at the
            // centre frequency is a^2: +12 dB makes a = 1.995 and a^2 = 3.98. At 0 dB a is 1,
            // numerator and denominator match, and the section is flat.
            const double a = std::pow(10.0, band.gainDb / 40);
            b0 = 1 + alpha * a;
            b1 = a1;
            b2 = 1 - alpha * a;
            a0 = 1 + alpha / a;
            a2 = 1 - alpha / a;
            break;
        }
    }
    // Scaled so that the leading denominator coefficient is 1, which LevelDb takes for granted.
    return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

double BiquadLevelDb(const Biquad& section, double frequencyHz, double sampleRate) {
    if (!WithinBand(frequencyHz, sampleRate)) return std::numeric_limits<double>::quiet_NaN();
    return LevelDb(section, Phi(frequencyHz, sampleRate));
}

std::vector<double> LogFrequencies(int points, double lowHz, double highHz) {
    std::vector<double> f(static_cast<size_t>(std::max(points, 0)));
    if (f.size() == 1) f[0] = lowHz;
    if (f.size() < 2) return f;
    // Neighbours keep an equal ratio: 4 points from 20 to 20000 Hz step by ln(1000) / 3, giving
    // 20, 200, 2000 and 20000. lowHz has to be above 0.
    const double step = std::log(highHz / lowHz) / static_cast<double>(f.size() - 1);
    for (size_t i = 0; i < f.size(); ++i) f[i] = lowHz * std::exp(step * static_cast<double>(i));
    f.back() = highHz;  // exact, whatever the rounding of the steps
    return f;
}

void ComputeEqCurve(std::span<const int32_t, kEqEntries> block,
                    std::span<const double> frequenciesHz, EqCurve& curve) {
    const EqSettings settings = DecodeEqualiser(block);
    std::array<Biquad, kEqBands> sections;
    for (size_t b = 0; b < sections.size(); ++b) sections[b] = DesignBiquad(settings.bands[b]);

    const size_t n = frequenciesHz.size();
    curve.bypass = settings.bypass;
    curve.outOfRange = settings.outOfRange;
    curve.totalDb.resize(n);
    for (std::vector<double>& band : curve.bandDb) band.resize(n);
    for (size_t i = 0; i < n; ++i) {
        if (!WithinBand(frequenciesHz[i], kEqSampleRate)) {
            curve.totalDb[i] = std::numeric_limits<double>::quiet_NaN();
            for (std::vector<double>& band : curve.bandDb) band[i] = curve.totalDb[i];
            continue;
        }
        const double phi = Phi(frequenciesHz[i], kEqSampleRate);
        double sum = 0;
        for (size_t b = 0; b < sections.size(); ++b) {
            curve.bandDb[b][i] = LevelDb(sections[b], phi);
            sum += curve.bandDb[b][i];
        }
        curve.totalDb[i] = settings.bypass ? 0 : sum;
    }
}

void UpdateEqCurve(const EqSettings& settings, std::span<const double> frequenciesHz,
                   uint32_t bands, EqCurve& curve) {
    const size_t n = frequenciesHz.size();
    // Levels held for other frequencies cannot be reused, so the caller's mask is overridden and
    // all bands are redone. A curve not yet filled takes this path too, its sizes being 0.
    if (curve.totalDb.size() != n || curve.frequenciesHz.size() != n ||
        !std::equal(frequenciesHz.begin(), frequenciesHz.end(), curve.frequenciesHz.begin())) {
        bands = ~0u;
        curve.frequenciesHz.assign(frequenciesHz.begin(), frequenciesHz.end());
        curve.phi.resize(n);
        for (size_t i = 0; i < n; ++i) curve.phi[i] = Phi(frequenciesHz[i], kEqSampleRate);
    }
    curve.bypass = settings.bypass;
    curve.outOfRange = settings.outOfRange;
    curve.totalDb.resize(n);
    for (size_t b = 0; b < curve.bandDb.size(); ++b) {
        // A clear bit keeps the levels of the earlier call, so `bands` has to name each band whose
        // settings changed; 0b101 redoes bands 0 and 2. A change of bypass alone needs no bit,
        // since the total is summed again below.
        if ((bands & (1u << b)) == 0) continue;
        std::vector<double>& level = curve.bandDb[b];
        level.resize(n);
        const Biquad section = DesignBiquad(settings.bands[b]);
        for (size_t i = 0; i < n; ++i) {
            level[i] = WithinBand(frequenciesHz[i], kEqSampleRate)
                           ? LevelDb(section, curve.phi[i])
                           : std::numeric_limits<double>::quiet_NaN();
        }
    }
    // Summed in band order, as ComputeEqCurve sums.
    for (size_t i = 0; i < n; ++i) {
        if (!WithinBand(frequenciesHz[i], kEqSampleRate)) {
            curve.totalDb[i] = std::numeric_limits<double>::quiet_NaN();
            continue;
        }
        double sum = 0;
        for (const std::vector<double>& band : curve.bandDb) sum += band[i];
        curve.totalDb[i] = settings.bypass ? 0 : sum;
    }
}

double EqLevelDb(const EqSettings& settings, double frequencyHz) {
    // Tested before bypass, so a frequency outside the band gives NaN even when bypassed.
    if (!WithinBand(frequencyHz, kEqSampleRate)) return std::numeric_limits<double>::quiet_NaN();
    if (settings.bypass) return 0;
    double sum = 0;
    for (const EqBand& band : settings.bands) sum += BiquadLevelDb(DesignBiquad(band), frequencyHz);
    return sum;
}

std::optional<Notch> NotchFromWord(uint32_t word) {
    const int frequency = static_cast<int>(word & 0xFFFF);
    const int depthField = static_cast<int>((word >> 16) & 0xFF);
    // 0x003403E8 holds 1000 Hz and depth field 52, which becomes -12. Fields 0 to 63 map to -64 to
    // -1; the top eight bits of the word are ignored, and a word of 0 is refused for its
    // frequency.
    if (frequency < 20 || frequency > 20000 || depthField >= 64) return std::nullopt;
    return Notch{frequency, depthField - 64};
}

}  // namespace velmora
