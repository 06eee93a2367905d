// From a slider step to its write on the simulated wire: the main window polls on its own 300 ms
// timer while the canceller's low-pass slider steps at random moments, and the simulated processor
// notes when each report reached it. A step that lands while an exchange is under way waits for
// its end, and one that a polling tick takes up goes after the tick's status poll; the goal is
// every step on the wire within one exchange plus 2 ms, the exchange being the longest polling
// exchange, timed in the same run before the steps begin. How long a step took beyond the end of
// an exchange it waited for is shown beside it.
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "core/trace.h"
#include "dfbc.h"
#include "dlg/messagebox.h"
#include "percentile.h"
#include "sim/simbus.h"
#include "sim/simprocessor.h"
#include "timedapplication.h"
#include "velmoradlg.h"
#include "velmoradlgids.h"

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

constexpr int kFbcTab = 1;
constexpr int kLowPass = 1111;
constexpr uint32_t kBandRegister = 517;
constexpr uint32_t kHighPass = 20;  // the canceller's high-pass corner as the window starts

int g_boxes = 0;
TimedApplication* g_app = nullptr;

struct Result {
    double exchangeMs = 0;         // the polling tick's exchange, median
    double longestExchangeMs = 0;  // and longest
    double worstBeyondMs = 0;      // the longest a step took beyond the exchange it waited for
    double medianMs = 0;
    double worstMs = 0;
    // Where the time goes: from the step to the slider's draw, which puts the position in the
    // page's entry, and from there to the wire (the worst of each).
    double worstDrawMs = 0;
    double worstAfterDrawMs = 0;
    int steps = 0;
    int lost = 0;  // steps whose write never came
    int boxes = 0;
};

// Serves the event loop until `done` holds or `limitMs` passed, looking after every event.
void ServeUntil(const std::function<bool()>& done, int limitMs) {
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    // Looks now and then too, for a write that came while the loop was idle.
    QTimer look;
    look.setInterval(1);
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (done()) loop.quit();
    });
    g_app->afterEvent = [&] {
        if (done()) loop.quit();
    };
    limit.start(limitMs);
    look.start();
    if (!done()) loop.exec();
    g_app->afterEvent = nullptr;
}

Result Measure(std::chrono::microseconds delay, int steps) {
    g_boxes = 0;
    sim::SimBus bus;
    auto processor = std::make_shared<sim::SimProcessor>();
    processor->SetAnswerDelay(delay);
    processor->SetReceivedLimit(256);
    bus.Plug("/sim/hidraw0", processor);
    auto window = std::make_unique<CVelmoraDlg>(&bus);
    window->Create();
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get())) std::fprintf(stderr, "window not exposed\n");
    window->GetTabControl(velmoradlg::kTabControl)->Bar()->setCurrentIndex(kFbcTab);
    // Identification, the whole state and the equaliser's other bands, one a tick.
    QTest::qWait(4000);

    Result r;
    // The polling tick's exchange, timed from the event loop: nothing is edited meanwhile.
    std::vector<double> exchanges;
    {
        bool running = false;
        Clock::time_point start;
        const auto deadline = Clock::now() + std::chrono::milliseconds(2000);
        ServeUntil(
            [&] {
                const bool now = window->TickRunning();
                if (now && !running) start = Clock::now();
                if (!now && running) exchanges.push_back(Ms(Clock::now() - start).count());
                running = now;
                return Clock::now() >= deadline;
            },
            2500);
    }
    r.exchangeMs = Percentile(exchanges, 0.5);
    r.longestExchangeMs =
        exchanges.empty() ? 0 : *std::max_element(exchanges.begin(), exchanges.end());

    CDFbc* page = window->Page<CDFbc>();
    dlg::TrackBar* slider = page->GetTrackBar(kLowPass);
    std::vector<double> latencies;
    uint32_t seed = 7;
    int position = 9000;
    for (int i = 0; i < steps; ++i) {
        // A moment anywhere in the polling period.
        seed = seed * 1103515245u + 12345u;
        QTest::qWait(static_cast<int>(20 + (seed >> 16) % 300));
        position = position == 9000 ? 9001 : 9000;
        const uint32_t wanted = static_cast<uint32_t>(position) << 16 | kHighPass;
        const auto step = Clock::now();
        slider->SetPos(position);
        // The end of the last exchange before the step's own: the step may have waited for it.
        Clock::time_point free = step;
        bool running = window->TickRunning();
        Clock::time_point arrived{};
        Clock::time_point drawn{};
        ServeUntil(
            [&] {
                const bool now = window->TickRunning();
                if (running && !now) free = Clock::now();
                running = now;
                if (drawn == Clock::time_point() && page->Block()[0] == position)
                    drawn = Clock::now();
                for (const sim::ReceivedReport& rep : processor->Received()) {
                    if (rep.when >= step && rep.address == kBandRegister && rep.data == wanted) {
                        arrived = rep.when;
                        return true;
                    }
                }
                return false;
            },
            3000);
        if (arrived == Clock::time_point()) {
            ++r.lost;
            continue;
        }
        latencies.push_back(Ms(arrived - step).count());
        if (free > arrived) free = arrived;
        r.worstBeyondMs = std::max(r.worstBeyondMs, Ms(arrived - free).count());
        if (drawn != Clock::time_point() && drawn < arrived) {
            r.worstDrawMs = std::max(r.worstDrawMs, Ms(drawn - step).count());
            r.worstAfterDrawMs = std::max(r.worstAfterDrawMs, Ms(arrived - drawn).count());
        }
    }
    r.steps = steps;
    r.medianMs = Percentile(latencies, 0.5);
    r.worstMs = latencies.empty() ? 0 : *std::max_element(latencies.begin(), latencies.end());
    r.boxes = g_boxes;
    window.reset();
    return r;
}

const char* Verdict(bool met) {
    return met ? "met" : "NOT MET";
}

// The load the other programs put on the machine, for reading the figures.
void PrintLoad() {
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) == 3)
        std::printf("machine load: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    TimedApplication app(argc, argv);
    g_app = &app;
    QTemporaryDir workDir;
    if (!workDir.isValid()) {
        std::fprintf(stderr, "no temporary directory\n");
        return 1;
    }
    QDir::setCurrent(workDir.path());
    // A debug build's trace lines would time the terminal, not the window.
    trace::SetSink([](const trace::Line&) {});
    dlg::SetMessageBoxHandler([](const dlg::MessageBoxRequest& r) {
        ++g_boxes;
        std::fprintf(stderr, "box: %s\n", qPrintable(r.text));
        return static_cast<int>(dlg::IDOK);
    });

    PrintLoad();
    std::printf("%-14s %6s %9s %9s %9s %9s %10s %5s %5s\n", "answers after", "steps", "median ms",
                "worst ms", "beyond", "exchange", "longest ex", "lost", "boxes");
    using std::chrono::microseconds;
    struct Case {
        const char* name;
        microseconds delay;
        int steps;
    };
    const Case cases[] = {
        {"300 us", microseconds(300), 60},
        {"1 ms", microseconds(1000), 60},
        {"3 ms", microseconds(3000), 60},
    };
    int status = 0;
    for (const Case& c : cases) {
        const Result r = Measure(c.delay, c.steps);
        const bool met = r.lost == 0 && r.boxes == 0 && r.worstMs <= r.longestExchangeMs + 2.0;
        if (!met) status = 1;
        std::printf("%-14s %6d %9.3f %9.3f %9.3f %9.3f %10.3f %5d %5d\n", c.name, r.steps,
                    r.medianMs, r.worstMs, r.worstBeyondMs, r.exchangeMs, r.longestExchangeMs,
                    r.lost, r.boxes);
        std::printf(
            "    worst from the step to the slider's draw %.3f ms, from the draw to the wire "
            "%.3f ms\n",
            r.worstDrawMs, r.worstAfterDrawMs);
        std::printf(
            "goal: answers after %s, a step on the wire within one exchange (%.3f ms) + 2 ms: "
            "median %.3f ms, worst %.3f ms -> %s\n",
            c.name, r.longestExchangeMs, r.medianMs, r.worstMs, Verdict(met));
    }
    PrintLoad();
    dlg::SetMessageBoxHandler({});
    trace::SetSink({});
    return status;
}
