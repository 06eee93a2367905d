// The main window's polling tick against the simulated processor, and the longest stall of the
// window's event loop while it polls.
//
// 1. One identification tick of 22 reports: before each measured tick the chip identifier is
//    cleared (as a device change does) and every feedback canceller control is moved as a user
//    would, so the tick sends commands 0, 1, 8..23 and writes registers 517, 514, 515 and 516.
//    The window's own timer is stopped; ticks run only when the benchmark sends the timer
//    notification. Measured with the event wait and with the old wait that sleeps in 10 ms steps,
//    against a processor answering at once and after 1 ms.
// 2. The real window polling on its own 300 ms timer under an event loop, with a 1 ms precise
//    timer whose late timeouts show how long the loop was blocked.
// 3. One tick at a time under an event loop with the same probe: the longest stall while an
//    identification tick or a tick that fetches all sixteen filter words runs, against a processor
//    answering after 300 us and after 3 ms (a round trip on full-speed USB takes 2-3 ms).
#include <benchmark/benchmark.h>
#include <time.h>

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dfbc.h"
#include "dlg/messagebox.h"
#include "percentile.h"
#include "sim/simbus.h"
#include "sim/simprocessor.h"
#include "timedapplication.h"
#include "usb/report.h"
#include "velmoradlg.h"
#include "velmoradlgids.h"

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

constexpr int kFbcTab = 1;

// Every box during a run is a fault of the run (a lost answer or "write busy").
int g_boxes = 0;

TimedApplication* g_app = nullptr;

struct Summary {
    double delayMs = 0;
    bool sleeping = false;
    double reportsPerTick = 0;
    double meanMs = 0;
    double minMs = 0;
    double medianMs = 0;
    double p99Ms = 0;
    double maxMs = 0;
    int boxes = 0;
};
std::map<std::string, Summary> g_ticks;

// One main window on a simulated bus with one processor plugged in.
struct Rig {
    Rig(std::chrono::microseconds delay, usb::WaitMode mode) {
        processor->SetAnswerDelay(delay);
        bus.Plug("/sim/hidraw0", processor);
        window = std::make_unique<CVelmoraDlg>(&bus);
        window->Create();
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            std::fprintf(stderr, "window not exposed\n");
        if (window->Link()) window->Link()->SetWaitMode(mode);
    }

    sim::SimBus bus;
    std::shared_ptr<sim::SimProcessor> processor = std::make_shared<sim::SimProcessor>();
    // Declared last: the window and its link threads go before the bus they use.
    std::unique_ptr<CVelmoraDlg> window;
};

void Tick(CVelmoraDlg& window) {
    dlg::Notification n;
    n.code = dlg::Notify::Timer;
    n.timerId = velmoradlg::kPollTimer;
    window.SendNotify(n);
}

// True once the tick that Tick() started has ended.
bool TickDone(const CVelmoraDlg& window) {
    return !window.TickRunning();
}

// Starts a tick and serves the event loop until it has ended.
void RunTick(CVelmoraDlg& window) {
    Tick(window);
    while (!TickDone(window)) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void Notify(CDFbc& page, dlg::Notify code, int id) {
    dlg::Notification n;
    n.code = code;
    n.id = id;
    page.SendNotify(n);
}

// Moves the band, lock, bypass and clean controls away from their current values, with the
// notifications their drawing and clicking send, so the next tick writes all four registers.
void TouchCanceller(CDFbc& page) {
    const auto& entry = page.Block();
    page.GetTrackBar(1111)->SetPos(entry[0] == 20000 ? 10000 : 20000);
    Notify(page, dlg::Notify::CustomDraw, 1111);
    page.GetTrackBar(1114)->SetPos(entry[2] == CDFbc::kUnlock ? 1 : 0);
    Notify(page, dlg::Notify::CustomDraw, 1114);
    page.CheckDlgButton(1108, entry[3] == CDFbc::kBypassOn ? dlg::BST_UNCHECKED : dlg::BST_CHECKED);
    Notify(page, dlg::Notify::Click, 1108);
    Notify(page, dlg::Notify::Click, 1146);
}

// What the measured tick carries: an identification (which brings the processor to the panel's
// whole state), or, with the processor identified, the whole state alone (after DownLoad).
// The 16-word tick: the processor identified, nothing to push, and the change mask flagging every
// filter word, so the tick sends command 7 and fetches words 8..23.
enum class TickKind { Identification, WholeState, SixteenWords };

constexpr uint32_t kAllFilterWords = 0x00FFFF00u;

// Brings the window to the start of a measured tick of that kind.
void PrepareTick(Rig& rig, TickKind kind) {
    CVelmoraDlg& window = *rig.window;
    switch (kind) {
        case TickKind::WholeState:
            window.PrimeLastHandled();
            break;
        case TickKind::Identification:
            TouchCanceller(*window.Page<CDFbc>());
            window.Link()->ResetIdentity();
            break;
        case TickKind::SixteenWords:
            rig.processor->SetStatusWord(7, kAllFilterWords);
            break;
    }
}

void IdentificationTick(benchmark::State& state, const std::string& name,
                        std::chrono::microseconds delay, usb::WaitMode mode, bool hideBar,
                        TickKind kind = TickKind::Identification) {
    g_boxes = 0;
    Rig rig(delay, mode);
    CVelmoraDlg& window = *rig.window;
    // Diagnostic only: a hidden progress bar is not repainted during the waits, which shows what
    // those repaints cost the tick.
    if (hideBar) {
        if (QWidget* bar = window.GetDlgItem(1024)) bar->hide();
    }
    usb::UsbLink* link = window.Link();
    if (!link || link->Connected() != 1) {
        state.SkipWithError("the simulated processor was not connected");
        return;
    }
    window.KillTimer(velmoradlg::kPollTimer);
    // The start-up writes go out here, the equaliser's bands one a tick, unmeasured.
    for (int i = 0; i < 12; ++i) RunTick(window);
    rig.processor->ClearReceived();

    std::vector<double> ticks;
    for (auto _ : state) {
        // Repaints left by the previous tick, outside the measurement; the poll timer is stopped.
        QCoreApplication::processEvents();
        const auto start = Clock::now();
        // In the same turn as the tick starts, so that the tick carries what it changes rather
        // than an exchange the change would start by itself.
        PrepareTick(rig, kind);
        RunTick(window);
        const auto took = Clock::now() - start;
        state.SetIterationTime(std::chrono::duration<double>(took).count());
        ticks.push_back(Ms(took).count());
    }

    Summary s;
    s.delayMs = Ms(delay).count();
    s.sleeping = mode == usb::WaitMode::SleepSteps10ms;
    s.reportsPerTick = ticks.empty() ? 0
                                     : static_cast<double>(rig.processor->Received().size()) /
                                           static_cast<double>(ticks.size());
    for (double t : ticks) s.meanMs += t;
    s.meanMs = ticks.empty() ? 0 : s.meanMs / static_cast<double>(ticks.size());
    s.minMs = ticks.empty() ? 0 : *std::min_element(ticks.begin(), ticks.end());
    s.medianMs = Percentile(ticks, 0.5);
    s.p99Ms = Percentile(ticks, 0.99);
    s.maxMs = ticks.empty() ? 0 : *std::max_element(ticks.begin(), ticks.end());
    s.boxes = g_boxes;
    g_ticks[name] = s;

    state.counters["reports_per_tick"] = s.reportsPerTick;
    state.counters["median_ms"] = s.medianMs;
    state.counters["p99_ms"] = s.p99Ms;
    state.counters["max_ms"] = s.maxMs;
    if (delay.count() > 0) {
        state.counters["x_device_delays"] = s.meanMs / (s.reportsPerTick * s.delayMs);
    }
    state.counters["boxes"] = s.boxes;
}

struct StallResult {
    double maxMs = 0;
    double p99Ms = 0;
    double maxTickMs = 0;   // longest stall that a tick ended in
    double maxOtherMs = 0;  // longest stall between ticks: painting, the machine's other load
    size_t samples = 0;
    size_t ticks = 0;
    size_t reports = 0;
    int boxes = 0;
};

// Runs the window with its own timer and the feedback canceller page on screen; after a warm-up
// that identifies the processor, a 1 ms precise timer records how late each of its timeouts came.
// Without a window (`withWindow` false) it gives the machine's own noise floor.
StallResult MeasureStalls(std::chrono::microseconds delay, usb::WaitMode mode, int runMs,
                          bool withWindow = true) {
    g_boxes = 0;
    std::unique_ptr<Rig> rig;
    if (withWindow) {
        rig = std::make_unique<Rig>(delay, mode);
        rig->window->GetTabControl(velmoradlg::kTabControl)->Bar()->setCurrentIndex(kFbcTab);
        QTest::qWait(1000);  // identification and the first filter fetches
        rig->processor->ClearReceived();
    }

    std::vector<Clock::time_point> stamps;
    stamps.reserve(static_cast<size_t>(runMs) * 2);
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(1);
    QObject::connect(&probe, &QTimer::timeout, [&stamps] { stamps.push_back(Clock::now()); });
    QEventLoop loop;
    QTimer stop;
    stop.setTimerType(Qt::PreciseTimer);
    stop.setSingleShot(true);
    QObject::connect(&stop, &QTimer::timeout, &loop, &QEventLoop::quit);
    // Connected after the window's own handler, so it runs when a tick has ended.
    std::vector<Clock::time_point> tickEnds;
    for (QTimer* t : rig ? rig->window->findChildren<QTimer*>() : QList<QTimer*>()) {
        if (t->interval() == 300) {
            QObject::connect(t, &QTimer::timeout,
                             [&tickEnds] { tickEnds.push_back(Clock::now()); });
        }
    }
    probe.start();
    stop.start(runMs);
    loop.exec();
    probe.stop();

    StallResult r;
    std::vector<double> stalls;
    size_t nextTick = 0;
    for (size_t i = 1; i < stamps.size(); ++i) {
        const double stall = std::max(0.0, Ms(stamps[i] - stamps[i - 1]).count() - 1.0);
        stalls.push_back(stall);
        bool tickInside = false;
        while (nextTick < tickEnds.size() && tickEnds[nextTick] <= stamps[i]) {
            tickInside = tickInside || tickEnds[nextTick] > stamps[i - 1];
            ++nextTick;
        }
        double& worst = tickInside ? r.maxTickMs : r.maxOtherMs;
        worst = std::max(worst, stall);
    }
    r.samples = stalls.size();
    r.maxMs = stalls.empty() ? 0 : *std::max_element(stalls.begin(), stalls.end());
    r.p99Ms = Percentile(stalls, 0.99);
    const auto received = rig ? rig->processor->Received() : std::vector<sim::ReceivedReport>();
    r.reports = received.size();
    // Every polling tick with an identified processor starts with command 7.
    r.ticks =
        static_cast<size_t>(std::count_if(received.begin(), received.end(), [](const auto& rep) {
            return rep.address == (usb::kCommandFlag | 7u);
        }));
    r.boxes = g_boxes;
    return r;
}

struct TickStallResult {
    double maxStallMs = 0;     // longest probe gap, less its 1 ms period, while a tick ran
    double medianStallMs = 0;  // median over the ticks of each tick's longest stall
    double maxEventMs = 0;     // longest event handled while a tick ran
    double medianEventMs = 0;
    double meanTickMs = 0;  // from the tick's start until the probe saw it ended
    double reportsPerTick = 0;
    int boxes = 0;
    // Where the tick's time beyond the device's goes, from the device's receipt times (means over
    // the ticks): from the tick's start to the first report, from each answer's due time to the
    // next report, and from the last answer's due time to the tick's end.
    double startUs = 0;
    double betweenUs = 0;
    double endUs = 0;
    // The longest event: what it was, and how much of it this thread spent on the CPU (much less
    // than its length says the machine took the CPU away meanwhile; a virtual machine whose host
    // takes its processor away counts that time to the thread all the same).
    std::string longestEvent;
    double longestEventCpuMs = 0;
};

// Names the event that held the loop longest: the application's event filter sees each event the
// loop hands out first, before any it sends on from inside; the benchmark application calls After
// when that outer one has returned.
class LongestEvent : public QObject {
  public:
    LongestEvent() { qApp->installEventFilter(this); }
    ~LongestEvent() override { qApp->removeEventFilter(this); }

    bool eventFilter(QObject* receiver, QEvent* event) override {
        if (!inside_) {
            inside_ = true;
            receiver_ = receiver->metaObject()->className();
            type_ = static_cast<int>(event->type());
            start_ = Clock::now();
            cpuStart_ = CpuNow();
        }
        return false;
    }
    void After() {
        if (!inside_) return;
        inside_ = false;
        const double ms = Ms(Clock::now() - start_).count();
        if (ms <= longestMs_) return;
        longestMs_ = ms;
        cpuMs_ = Ms(CpuNow() - cpuStart_).count();
        name_ = std::string(receiver_) + " event " + std::to_string(type_);
    }
    // Before the loop is served: what the filter saw outside it does not count.
    void Restart() { inside_ = false; }
    const std::string& Name() const { return name_; }
    double CpuMs() const { return cpuMs_; }

  private:
    static std::chrono::nanoseconds CpuNow() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
    }

    bool inside_ = false;
    const char* receiver_ = "";
    int type_ = 0;
    Clock::time_point start_;
    std::chrono::nanoseconds cpuStart_{};
    double longestMs_ = 0;
    double cpuMs_ = 0;
    std::string name_;
};

// Starts `ticks` ticks of one kind, one at a time, from the event loop, with the 1 ms precise probe
// running: a tick that holds the loop shows as a late probe timeout.
TickStallResult MeasureTickStalls(TickKind kind, std::chrono::microseconds delay, int ticks,
                                  bool hideBar) {
    g_boxes = 0;
    Rig rig(delay, usb::WaitMode::Event);
    CVelmoraDlg& window = *rig.window;
    if (hideBar) {
        if (QWidget* bar = window.GetDlgItem(1024)) bar->hide();
    }
    window.KillTimer(velmoradlg::kPollTimer);
    window.GetTabControl(velmoradlg::kTabControl)->Bar()->setCurrentIndex(kFbcTab);
    for (int i = 0; i < 12; ++i) RunTick(window);
    rig.processor->ClearReceived();

    std::vector<double> worst;
    std::vector<double> events;
    double tickMs = 0;
    double startUs = 0;
    double betweenUs = 0;
    size_t betweens = 0;
    double endUs = 0;
    int timed = 0;
    using Us = std::chrono::duration<double, std::micro>;
    LongestEvent longestEvent;
    for (int i = 0; i < ticks; ++i) {
        const size_t receivedBefore = rig.processor->Received().size();
        QCoreApplication::processEvents();
        std::vector<Clock::time_point> stamps;
        Clock::time_point start;
        Clock::time_point end;
        bool started = false;
        QEventLoop loop;
        QTimer probe;
        probe.setTimerType(Qt::PreciseTimer);
        probe.setInterval(1);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            const Clock::time_point now = Clock::now();
            stamps.push_back(now);
            if (started && TickDone(window)) {
                if (end == Clock::time_point()) end = now;
                loop.quit();
            }
        });
        QTimer::singleShot(2, [&] {
            start = Clock::now();
            started = true;
            PrepareTick(rig, kind);  // the tick carries it: see IdentificationTick
            Tick(window);
        });
        // The tick's end as the event that ended it returns, not at the probe's next timeout.
        bool ended = false;
        g_app->afterEvent = [&] {
            longestEvent.After();
            if (!started || ended || !TickDone(window)) return;
            end = Clock::now();
            ended = true;
        };
        probe.start();
        g_app->TakeLongestMs();
        longestEvent.Restart();
        loop.exec();
        g_app->afterEvent = nullptr;
        events.push_back(g_app->TakeLongestMs());
        probe.stop();
        double longest = 0;
        for (size_t k = 1; k < stamps.size(); ++k) {
            longest = std::max(longest, Ms(stamps[k] - stamps[k - 1]).count() - 1.0);
        }
        worst.push_back(longest);
        tickMs += Ms(end - start).count();
        const std::vector<sim::ReceivedReport> received = rig.processor->Received();
        if (received.size() > receivedBefore) {
            ++timed;
            startUs += Us(received[receivedBefore].when - start).count();
            for (size_t k = receivedBefore + 1; k < received.size(); ++k, ++betweens)
                betweenUs += Us(received[k].when - received[k - 1].when - delay).count();
            endUs += Us(end - received.back().when - delay).count();
        }
    }
    TickStallResult r;
    r.maxStallMs = worst.empty() ? 0 : *std::max_element(worst.begin(), worst.end());
    r.medianStallMs = Percentile(worst, 0.5);
    r.maxEventMs = events.empty() ? 0 : *std::max_element(events.begin(), events.end());
    r.medianEventMs = Percentile(events, 0.5);
    r.meanTickMs = ticks > 0 ? tickMs / ticks : 0;
    r.reportsPerTick =
        ticks > 0 ? static_cast<double>(rig.processor->Received().size()) / ticks : 0;
    r.boxes = g_boxes;
    r.startUs = timed > 0 ? startUs / timed : 0;
    r.betweenUs = betweens > 0 ? betweenUs / static_cast<double>(betweens) : 0;
    r.endUs = timed > 0 ? endUs / timed : 0;
    r.longestEvent = longestEvent.Name();
    r.longestEventCpuMs = longestEvent.CpuMs();
    return r;
}

// What one immediate repaint of the progress bar costs; the wait for the answers does one each
// time the shown millisecond count changes.
// With `byEventLoop`, the paint that the event loop makes after the value changed instead.
double ProgressRepaintMs(bool byEventLoop = false) {
    Rig rig(std::chrono::microseconds(0), usb::WaitMode::Event);
    rig.window->KillTimer(velmoradlg::kPollTimer);
    auto* bar = qobject_cast<QProgressBar*>(rig.window->GetDlgItem(1024));
    if (!bar || !bar->isVisible()) return -1;
    QCoreApplication::processEvents();
    std::vector<double> costs;
    for (int i = 0; i < 200; ++i) {
        const auto start = Clock::now();
        bar->setValue(i % 2 ? bar->minimum() : bar->minimum() + 30);
        if (byEventLoop) {
            QCoreApplication::processEvents();
        } else {
            bar->repaint();
        }
        costs.push_back(Ms(Clock::now() - start).count());
    }
    return Percentile(costs, 0.5);
}

// The simulated processor alone: one thread writes each report and reads both its answers, with
// neither the link's threads nor the window in between. What this costs over the answer delay is
// the machine's own (a timed wake-up, a thread switch); the tick can do no better.
double DeviceAloneRatio(std::chrono::microseconds delay, int reports) {
    sim::SimBus bus;
    auto processor = std::make_shared<sim::SimProcessor>();
    processor->SetAnswerDelay(delay);
    bus.Plug("/sim/hidraw0", processor);
    const auto writer = bus.Open("/sim/hidraw0", hid::Access::Write);
    const auto reader = bus.Open("/sim/hidraw0", hid::Access::Read);
    if (!writer || !reader) return 0;
    const usb::ReportBytes report =
        usb::EncodeReport(usb::RegisterReport{usb::kCommandFlag | 7u, 0});
    std::array<uint8_t, hid::kMaxTransfer> buffer{};
    const auto start = Clock::now();
    for (int i = 0; i < reports; ++i) {
        size_t transferred = 0;
        writer->Write(report.data(), report.size(), transferred);
        for (int answer = 0; answer < 2; ++answer)
            reader->Read(buffer.data(), buffer.size(), transferred);
    }
    return Ms(Clock::now() - start).count() / (reports * Ms(delay).count());
}

const char* Verdict(bool met) {
    return met ? "met" : "NOT MET";
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    benchmark::Initialize(&argc, argv);
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    TimedApplication app(qtArgc, qtArgv);
    g_app = &app;

    // The window reads its preset files from the working directory: start from an empty one.
    QTemporaryDir workDir;
    if (!workDir.isValid()) {
        std::fprintf(stderr, "no temporary directory\n");
        return 1;
    }
    QDir::setCurrent(workDir.path());
    dlg::SetMessageBoxHandler([](const dlg::MessageBoxRequest& r) {
        ++g_boxes;
        std::fprintf(stderr, "box: %s\n", qPrintable(r.text));
        return static_cast<int>(dlg::IDOK);
    });

    using std::chrono::microseconds;
    struct Case {
        const char* name;
        microseconds delay;
        usb::WaitMode mode;
        int iterations;
        bool hideBar = false;
        TickKind kind = TickKind::Identification;
    };
    const Case cases[] = {
        {"tick22/answer_at_once/event_wait", microseconds(0), usb::WaitMode::Event, 300},
        {"tick22/answer_at_once/sleep10ms_wait", microseconds(0), usb::WaitMode::SleepSteps10ms,
         10},
        {"tick22/answer_300us/event_wait", microseconds(300), usb::WaitMode::Event, 100},
        {"words16/answer_300us/event_wait", microseconds(300), usb::WaitMode::Event, 100, false,
         TickKind::SixteenWords},
        {"tick22/answer_1ms/event_wait", microseconds(1000), usb::WaitMode::Event, 60},
        {"tick22/answer_1ms/sleep10ms_wait", microseconds(1000), usb::WaitMode::SleepSteps10ms, 10},
        {"tick22/answer_1ms/event_wait/progress_bar_hidden", microseconds(1000),
         usb::WaitMode::Event, 60, true},
        {"whole_state/answer_1ms/event_wait", microseconds(1000), usb::WaitMode::Event, 60, false,
         TickKind::WholeState},
        {"whole_state/answer_at_once/event_wait", microseconds(0), usb::WaitMode::Event, 300, false,
         TickKind::WholeState},
        {"tick22/answer_3ms/event_wait", microseconds(3000), usb::WaitMode::Event, 20},
        {"words16/answer_3ms/event_wait", microseconds(3000), usb::WaitMode::Event, 20, false,
         TickKind::SixteenWords},
    };
    for (const Case& c : cases) {
        const std::string name = c.name;
        benchmark::RegisterBenchmark(c.name,
                                     [name, c](benchmark::State& state) {
                                         IdentificationTick(state, name, c.delay, c.mode, c.hideBar,
                                                            c.kind);
                                     })
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(c.iterations);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf(
        "\nIdentification tick (commands 0, 1, 8..23, then the whole state: the canceller's four\n"
        "registers and every page's push) and the whole state alone (command 7 and the pushes):\n");
    std::printf("%-50s %8s %9s %9s %9s %9s %7s %6s\n", "case", "reports", "mean ms", "median",
                "p99", "max", "xdelay", "boxes");
    for (const auto& [name, s] : g_ticks) {
        char ratio[16] = "-";
        if (s.delayMs > 0)
            std::snprintf(ratio, sizeof ratio, "%.3f", s.meanMs / (s.reportsPerTick * s.delayMs));
        std::printf("%-50s %8.1f %9.3f %9.3f %9.3f %9.3f %7s %6d\n", name.c_str(), s.reportsPerTick,
                    s.meanMs, s.medianMs, s.p99Ms, s.maxMs, ratio, s.boxes);
    }
    auto find = [](const char* name) -> const Summary* {
        auto it = g_ticks.find(name);
        return it == g_ticks.end() ? nullptr : &it->second;
    };
    if (const Summary* s = find("tick22/answer_1ms/event_wait")) {
        const double ratio = s->meanMs / (s->reportsPerTick * s->delayMs);
        std::printf("goal: answers after 1 ms, tick <= 1.2 x device delays: %.3f x -> %s\n", ratio,
                    Verdict(ratio <= 1.2));
    }
    for (const char* name : {"tick22/answer_300us/event_wait", "words16/answer_300us/event_wait"}) {
        if (const Summary* s = find(name)) {
            const double ratio = s->meanMs / (s->reportsPerTick * s->delayMs);
            std::printf("goal: %s, tick <= 1.2 x device delays: %.3f x -> %s\n", name, ratio,
                        Verdict(ratio <= 1.2));
        }
    }
    if (const Summary* s = find("tick22/answer_1ms/event_wait/progress_bar_hidden")) {
        std::printf("  (diagnostic, progress bar hidden so not repainted: %.3f x)\n",
                    s->meanMs / (s->reportsPerTick * s->delayMs));
    }
    if (const Summary* s = find("tick22/answer_at_once/event_wait")) {
        std::printf("goal: answers at once, tick < 5 ms: median %.3f ms, max %.3f ms -> %s\n",
                    s->medianMs, s->maxMs, Verdict(s->medianMs < 5.0));
    }
    for (const char* name :
         {"tick22/answer_at_once/sleep10ms_wait", "tick22/answer_1ms/sleep10ms_wait"}) {
        if (const Summary* s = find(name)) {
            std::printf("goal: %s >= 220 ms: shortest tick %.1f ms -> %s\n", name, s->minMs,
                        Verdict(s->minMs >= 220.0));
        }
    }

    std::printf("one progress bar repaint (median): %.3f ms, painted by the event loop: %.3f ms\n",
                ProgressRepaintMs(), ProgressRepaintMs(true));
    std::printf(
        "\nEvent-loop stalls while the window polls on its own 300 ms timer"
        " (1 ms precise probe timer; stall = gap - 1 ms):\n");
    struct StallCase {
        const char* name;
        microseconds delay;
        usb::WaitMode mode;
        int runMs;
        bool goal;
        bool withWindow = true;
    };
    const StallCase stallCases[] = {
        {"no window (the machine's noise floor)", microseconds(0), usb::WaitMode::Event, 3000,
         false, false},
        {"answer_at_once/event_wait", microseconds(0), usb::WaitMode::Event, 5000, true},
        {"answer_300us/event_wait", microseconds(300), usb::WaitMode::Event, 5000, true},
        {"answer_300us/sleep10ms_wait (for comparison)", microseconds(300),
         usb::WaitMode::SleepSteps10ms, 3000, false},
    };
    for (const StallCase& c : stallCases) {
        const StallResult r = MeasureStalls(c.delay, c.mode, c.runMs, c.withWindow);
        std::printf(
            "stall %-44s max %7.3f ms  p99 %7.3f ms  (max in a tick %.3f, between ticks %.3f;"
            " %zu samples, %zu ticks, %.1f reports/tick, %d boxes)",
            c.name, r.maxMs, r.p99Ms, r.maxTickMs, r.maxOtherMs, r.samples, r.ticks,
            r.ticks ? static_cast<double>(r.reports) / static_cast<double>(r.ticks) : 0.0, r.boxes);
        if (c.goal) std::printf("  goal < 5 ms -> %s", Verdict(r.maxMs < 5.0));
        std::printf("\n");
    }

    std::printf(
        "\nOne tick at a time, started from the event loop: the longest event handled while it ran,"
        " and the longest\nstall of a 1 ms precise probe (which also shows the machine's other "
        "load);"
        " goal: no stall from the\ntick above 2 ms, the tick within 1.2 x the device's delays:\n");
    struct TickStallCase {
        const char* name;
        TickKind kind;
        microseconds delay;
        int ticks;
        bool hideBar = false;
    };
    const TickStallCase tickStallCases[] = {
        {"identification/answer_300us", TickKind::Identification, microseconds(300), 20},
        {"identification/answer_1ms", TickKind::Identification, microseconds(1000), 10},
        {"identification/answer_3ms", TickKind::Identification, microseconds(3000), 20},
        {"words16/answer_300us", TickKind::SixteenWords, microseconds(300), 20},
        {"words16/answer_1ms", TickKind::SixteenWords, microseconds(1000), 20},
        {"words16/answer_3ms", TickKind::SixteenWords, microseconds(3000), 20},
        {"words16/answer_3ms/progress_bar_hidden", TickKind::SixteenWords, microseconds(3000), 20,
         true},
        {"words16/answer_20ms", TickKind::SixteenWords, microseconds(20000), 5},
        {"words16/answer_20ms/progress_bar_hidden", TickKind::SixteenWords, microseconds(20000), 5,
         true},
    };
    // Each case runs twice: one run on a shared machine says little about the longest event.
    constexpr int kRuns = 2;
    struct Worst {
        double eventMs = 0;
        double ratio = 0;
        int runs = 0;
    };
    std::map<long, Worst> worstByDelay;  // the shown progress bar's cases, by answer delay in us
    for (int run = 1; run <= kRuns; ++run) {
        for (const TickStallCase& c : tickStallCases) {
            const TickStallResult r = MeasureTickStalls(c.kind, c.delay, c.ticks, c.hideBar);
            const double delays = r.reportsPerTick * Ms(c.delay).count();
            const double ratio = delays > 0 ? r.meanTickMs / delays : 0;
            std::printf(
                "tick %-40s run %d longest event %7.3f ms (median %6.3f)  probe stall %7.3f ms"
                " (median %6.3f)  tick %7.2f ms, %4.1f reports, %.3f x delays, %d boxes  -> event"
                " <= 2 ms %s, tick <= 1.2 x %s\n",
                c.name, run, r.maxEventMs, r.medianEventMs, r.maxStallMs, r.medianStallMs,
                r.meanTickMs, r.reportsPerTick, ratio, r.boxes, Verdict(r.maxEventMs <= 2.0),
                Verdict(ratio <= 1.2));
            std::printf(
                "     where the time over the delays goes: first report %.0f us after the start,"
                " each next one %.0f us after the last answer was due, the end %.0f us after it;"
                " longest event: %s, %.3f ms of it on the CPU\n",
                r.startUs, r.betweenUs, r.endUs, r.longestEvent.c_str(), r.longestEventCpuMs);
            if (c.hideBar) continue;
            Worst& w = worstByDelay[static_cast<long>(c.delay.count())];
            w.eventMs = std::max(w.eventMs, r.maxEventMs);
            w.ratio = std::max(w.ratio, ratio);
            ++w.runs;
        }
    }
    // The floor under each ratio: what the simulated processor alone costs over its delays. The
    // tick's own share is its ratio over this one.
    std::map<long, double> floorByDelay;
    for (const auto& [delayUs, w] : worstByDelay) {
        const microseconds delay(delayUs);
        // About a quarter of a second of answers each.
        const int reports = static_cast<int>(std::clamp<long>(250000 / delayUs, 10, 400));
        const double floor = DeviceAloneRatio(delay, reports);
        floorByDelay[delayUs] = floor;
        std::printf("the simulated processor alone, answers after %ld us: %.3f x its delays\n",
                    delayUs, floor);
    }
    for (const auto& [delayUs, w] : worstByDelay) {
        const double floor = floorByDelay[delayUs];
        std::printf(
            "goal: answers after %ld us, longest event during a tick <= 2 ms: %.3f ms over %d runs"
            " -> %s; tick <= 1.2 x the device's delays: worst %.3f x -> %s (the tick's own: %.3f x"
            " over the processor alone)\n",
            delayUs, w.eventMs, w.runs, Verdict(w.eventMs <= 2.0), w.ratio, Verdict(w.ratio <= 1.2),
            floor > 0 ? w.ratio / floor : 0.0);
    }
    dlg::SetMessageBoxHandler({});
    return 0;
}
