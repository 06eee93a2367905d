// Nominal magnitude response of the Pre Filter equaliser, computed from the page's parameter block,
// and the canceller's notch filters as its status words report them. What the processor really
// does with the positions is its own; this is the textbook filter the positions describe: the
// pass filters and the ten peaking bands as second-order sections at 48 kHz.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/pagetables.h"

namespace velmora {

inline constexpr double kEqSampleRate = 48000.0;

enum class EqBandKind : uint8_t { LowPass, HighPass, Peaking };

struct EqBand {
    EqBandKind kind = EqBandKind::Peaking;
    double frequencyHz = 1000;
    double q = 1;
    double gainDb = 0;  // peaking bands only
};

struct EqSettings {
    std::array<EqBand, kEqBands> bands;
    bool bypass = false;
    // Bit i set: entry i lay outside its range and was taken at the nearest limit.
    uint64_t outOfRange = 0;
};

// Reads the twelve bands and Bypass; the store toggle plays no part.
EqSettings DecodeEqualiser(std::span<const int32_t, kEqEntries> block);

// One second-order section, a0 normalised to 1.
struct Biquad {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};

Biquad DesignBiquad(const EqBand& band, double sampleRate = kEqSampleRate);

// Level of the section in dB at `frequencyHz`; NaN outside 0 .. sampleRate / 2.
double BiquadLevelDb(const Biquad& section, double frequencyHz, double sampleRate = kEqSampleRate);

// `points` frequencies spaced evenly on a log axis from lowHz to highHz, both included.
std::vector<double> LogFrequencies(int points, double lowHz = 20, double highHz = 20000);

// The response at a set of frequencies. Kept between calls so that recomputing it while a slider
// moves allocates nothing once the sizes are set.
struct EqCurve {
    std::vector<double> totalDb;                         // the sum; 0 everywhere in Bypass
    std::array<std::vector<double>, kEqBands> bandDb{};  // each band alone, Bypass or not
    bool bypass = false;
    uint64_t outOfRange = 0;  // as EqSettings
    // The points' frequencies and sin^2(w / 2) at each, kept so that an update of one band
    // computes no sines.
    std::vector<double> frequenciesHz;
    std::vector<double> phi;
};

void ComputeEqCurve(std::span<const int32_t, kEqEntries> block,
                    std::span<const double> frequenciesHz, EqCurve& curve);

// Brings `curve` to `settings` when only the bands whose bits are set in `bands` changed since it
// was last computed over the same frequencies: those bands afresh, then the sum. Gives exactly what
// ComputeEqCurve gives for the same settings, at the cost of the changed bands alone, as a slider
// that moves one band needs. A curve of another size is computed whole.
void UpdateEqCurve(const EqSettings& settings, std::span<const double> frequenciesHz,
                   uint32_t bands, EqCurve& curve);

// The summed level at one frequency, for a readout between the curve's points.
double EqLevelDb(const EqSettings& settings, double frequencyHz);

// A canceller notch filter in use.
struct Notch {
    int frequencyHz = 0;
    int depthDb = 0;  // -64 .. -1
};

// Bits 15..0 frequency in Hz, bits 23..16 depth field (dB + 64), bits 31..24 unused. A filter is in
// use when its frequency lies within 20 .. 20000 Hz and its depth field is below 64.
std::optional<Notch> NotchFromWord(uint32_t word);

}  // namespace velmora
