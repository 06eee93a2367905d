// The equaliser's whole response curve, as the response window recomputes it on every slider move,
// and the one-frequency level of its hover readout.
#include <benchmark/benchmark.h>

#include <array>

#include "core/response.h"

namespace {

// Every band away from its default, so no section is trivially flat.
std::array<int32_t, velmora::kEqEntries> ShapedBlock() {
    std::array<int32_t, velmora::kEqEntries> block{};
    constexpr int32_t kFrequencies[velmora::kEqBands] = {16000, 40,   90,   250,  500,   900,
                                                         1200,  2500, 3500, 7000, 11000, 15000};
    for (int b = 0; b < velmora::kEqBands; ++b) {
        block[velmora::EqQEntry(b)] = 30 + 7 * b;
        block[velmora::EqGainEntry(b)] = b < 2 ? 58 : 44 + 4 * b;
        block[velmora::EqFrequencyEntry(b)] = kFrequencies[b];
    }
    return block;
}

void BM_EqCurve(benchmark::State& state) {
    const auto block = ShapedBlock();
    const std::vector<double> f = velmora::LogFrequencies(static_cast<int>(state.range(0)));
    velmora::EqCurve curve;
    velmora::ComputeEqCurve(block, f, curve);  // sizes set, as after the window's first draw
    for (auto _ : state) {
        velmora::ComputeEqCurve(block, f, curve);
        benchmark::DoNotOptimize(curve.totalDb.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EqCurve)->Arg(512)->Arg(2048)->Unit(benchmark::kMicrosecond);

void BM_EqLevelAtOneFrequency(benchmark::State& state) {
    const velmora::EqSettings settings = velmora::DecodeEqualiser(ShapedBlock());
    double hz = 20;
    for (auto _ : state) {
        benchmark::DoNotOptimize(velmora::EqLevelDb(settings, hz));
        hz = hz < 20000 ? hz * 1.01 : 20;
    }
}
BENCHMARK(BM_EqLevelAtOneFrequency)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
