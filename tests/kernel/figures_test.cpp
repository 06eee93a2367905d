// Not speed checks: the figures of the stage's report, printed as VELMORA-FIGURE and VELMORA-RATIO
// lines. The guest is emulated, so absolute times mean little; the ratios are the figures.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "kerneltest.h"
#include "tickloop.h"

namespace velmora_kernel {
namespace {

using Clock = std::chrono::steady_clock;

double Micros(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

class Figures : public KernelTest {};

// One register report's round trip (write, acknowledgement, echo) through the kernel, beside the
// simulated bus's; and the identification tick, driven as the window drives it, against the sum of
// its reports' round trips. The goal for the tick is within 1.2 times that sum.
TEST_P(Figures, RoundTripAndIdentificationTick) {
    constexpr int kReports = 200;
    uhid::VirtualProcessor processor(Processor());
    ASSERT_TRUE(processor.Plug());
    ASSERT_TRUE(Listed(Processor(), true));
    link->OpenDevice();
    link->WriteRegister(sim::kRegisterBypass, sim::kBypassOn);  // warm-up

    const auto roundTrips = [&](usb::UsbLink& on) {
        std::vector<double> trips;
        for (int i = 0; i < kReports; ++i) {
            const auto start = Clock::now();
            on.WriteRegister(sim::kRegisterBand, i & 7);
            trips.push_back(Micros(Clock::now() - start));
        }
        std::sort(trips.begin(), trips.end());
        return trips;
    };
    const std::vector<double> trips = roundTrips(*link);
    EXPECT_EQ(processor.Outputs(), kReports + 1);
    const double median = trips[trips.size() / 2];
    const double p99 = trips[trips.size() * 99 / 100];

    sim::SimBus simBus;
    ASSERT_TRUE(simBus.Plug("/sim/hidraw0", std::make_shared<sim::SimProcessor>()));
    FakeUi simUi;
    usb::UsbLink simLink(simBus, simUi);
    simLink.OpenDevice();
    const double simMedian = roundTrips(simLink)[kReports / 2];
    EXPECT_TRUE(simUi.boxes.empty());

    // The identification's reports one after the other, each waited for in place, and then the
    // same reports as one tick; alternated a few times, as the emulated machine's pace wanders.
    std::vector<double> sums, ticks;
    long reports = 0;
    for (int run = 0; run < 5; ++run) {
        link->ResetIdentity();
        const long before = processor.Outputs();
        const auto start = Clock::now();
        link->PollStatus();
        sums.push_back(Micros(Clock::now() - start));
        reports = processor.Outputs() - before;
        ASSERT_EQ(link->ChipId(), 0x564C4D31u);
        link->ResetIdentity();
        ticks.push_back(Micros(RunTick(*link).length));
        ASSERT_EQ(link->ChipId(), 0x564C4D31u);
        EXPECT_EQ(processor.Outputs() - before, 2 * reports);
    }
    std::sort(sums.begin(), sums.end());
    std::sort(ticks.begin(), ticks.end());
    const double sum = sums[2];
    const double tick = ticks[2];
    EXPECT_TRUE(ui.boxes.empty());

    std::printf(
        "VELMORA-FIGURE: %s: round trip of one register report: median %.0f us, p99 %.0f us "
        "over %d reports\n",
        KindName(GetParam()).c_str(), median, p99, kReports);
    std::printf(
        "VELMORA-FIGURE: %s: identification tick %.1f ms for %ld reports whose round trips "
        "sum to %.1f ms: ratio %.2f (goal 1.2; medians of 5)\n",
        KindName(GetParam()).c_str(), tick / 1e3, reports, sum / 1e3, tick / sum);
    std::printf(
        "VELMORA-RATIO: %s: median round trip %.0f us through the kernel, %.0f us on the "
        "simulated bus, ratio %.2f\n",
        KindName(GetParam()).c_str(), median, simMedian, median / simMedian);
}

INSTANTIATE_TEST_SUITE_P(Kernel, Figures, ::testing::Values(Kind::Uhid, Kind::Gadget),
                         KindParamName);

}  // namespace
}  // namespace velmora_kernel
