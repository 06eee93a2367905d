// SendReport against the simulated processor, answering at once and after 1 ms, with the wait on
// the reader's event and with the old wait that sleeps in 10 ms steps. The software overhead of a
// report is its time minus the device's configured answer delay.
#include <benchmark/benchmark.h>
#include <sys/prctl.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "sim/simbus.h"
#include "sim/simprocessor.h"
#include "usb/usblink.h"

namespace {

using Clock = std::chrono::steady_clock;

class NullUi : public usb::Ui {
  public:
    void MessageBox(const std::string&, bool) override { ++boxes; }
    void SetProgressRange(int, int) override {}
    void SetProgressStep(int) override {}
    void SetProgressPos(int) override {}
    void RegisterDeviceNotifications() override {}
    int boxes = 0;
};

double Percentile(const std::vector<double>& sorted, double p) {
    if (sorted.empty()) return 0;
    const size_t index =
        std::min(sorted.size() - 1, static_cast<size_t>(p * static_cast<double>(sorted.size())));
    return sorted[index];
}

void ReportSamples(benchmark::State& state, std::vector<double>& ms) {
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = Percentile(ms, 0.5);
    state.counters["p99_ms"] = Percentile(ms, 0.99);
    state.counters["max_ms"] = ms.empty() ? 0 : ms.back();
}

void BM_SendReport(benchmark::State& state) {
    const std::chrono::microseconds delay(state.range(0));
    const bool sleeping = state.range(1) != 0;

    sim::SimBus bus;
    NullUi ui;
    auto processor = std::make_shared<sim::SimProcessor>();
    processor->SetAnswerDelay(delay);
    bus.Plug("/sim/hidraw0", processor);
    usb::UsbLink link(bus, ui);
    link.SetWaitMode(sleeping ? usb::WaitMode::SleepSteps10ms : usb::WaitMode::Event);
    link.OpenDevice();
    if (link.Connected() != 1) {
        state.SkipWithError("no simulated processor");
        return;
    }

    const double delayMs = std::chrono::duration<double, std::milli>(delay).count();
    std::vector<double> overheadMs;
    overheadMs.reserve(static_cast<size_t>(state.max_iterations));
    uint32_t value = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        const int result = link.SendReport(false, sim::kRegisterBand, value++);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        state.SetIterationTime(ms / 1000.0);
        overheadMs.push_back(ms - delayMs);
        if (result != 1 || link.AckCount() == 0 || link.RtnCount() == 0) {
            state.SkipWithError("report not answered");
            break;
        }
    }
    if (ui.boxes != 0) state.SkipWithError("a warning box came up");
    // The counters are the overhead: time minus the configured delay.
    ReportSamples(state, overheadMs);
}

// Reference for reading the 1 ms figures: how late a bare 1 ms timed wait of a thread wakes on
// this machine (the simulated device waits the same way, with the same minimal timer slack).
void BM_TimedWaitLateness(benchmark::State& state) {
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<double> lateMs;
    for (auto _ : state) {
        const Clock::time_point due = Clock::now() + std::chrono::milliseconds(1);
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait_until(lock, due, [&] { return Clock::now() >= due; });
        const double late = std::chrono::duration<double, std::milli>(Clock::now() - due).count();
        state.SetIterationTime(1e-3 + late / 1000.0);
        lateMs.push_back(late);
    }
    ReportSamples(state, lateMs);
}

// Event wait: many samples, each short. Sleeping wait: fewer, each at least 10 ms.
BENCHMARK(BM_SendReport)
    ->ArgNames({"delay_us", "sleep10ms"})
    ->Args({0, 0})
    ->Args({1000, 0})
    ->Iterations(4000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SendReport)
    ->ArgNames({"delay_us", "sleep10ms"})
    ->Args({0, 1})
    ->Args({1000, 1})
    ->Iterations(300)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TimedWaitLateness)->Iterations(2000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
