// What the response view costs the window's event loop: its repaint with nothing changed, its
// repaint after one band changed, a pointer move over it, opening it, each next to a plain widget
// of the same size; one step of a Pre Filter slider in the main window with the view never opened,
// open, and closed again; and what a main window whose view was never opened holds of it. Every
// figure is the median (and the 90th percentile and the longest) of many repetitions, in
// milliseconds; the ratios are against the plain widget's median, for comparison.
//   bench_paint [repetitions [view|opening|slider]]   (QT_QPA_PLATFORM=offscreen unless set)
#include <malloc.h>
#include <time.h>

#include <QApplication>
#include <QDir>
#include <QMouseEvent>
#include <QScrollArea>
#include <QSettings>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/response.h"
#include "dlg/messagebox.h"
#include "ineqdlg.h"
#include "responseplot.h"
#include "responsewnd.h"
#include "timedapplication.h"
#include "velmoradlg.h"

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

TimedApplication* g_app = nullptr;

struct Figures {
    double median = 0, p90 = 0, max = 0;
    double cpuMedian = 0;  // this thread's processor time: what the machine's other load leaves
};

Figures Summarise(std::vector<double> v) {
    Figures f;
    if (v.empty()) return f;
    std::sort(v.begin(), v.end());
    auto at = [&](double q) {
        return v[std::min(v.size() - 1, static_cast<size_t>(q * double(v.size() - 1) + 0.5))];
    };
    f.median = at(0.5);
    f.p90 = at(0.9);
    f.max = v.back();
    return f;
}

Figures Time(int repetitions, const std::function<void(int)>& step) {
    std::vector<double> ms, cpu;
    ms.reserve(static_cast<size_t>(repetitions));
    for (int i = 0; i < repetitions; ++i) {
        const double cpuStart = TimedApplication::ThreadCpuMs();
        const auto start = Clock::now();
        step(i);
        ms.push_back(Ms(Clock::now() - start).count());
        cpu.push_back(TimedApplication::ThreadCpuMs() - cpuStart);
    }
    Figures f = Summarise(std::move(ms));
    f.cpuMedian = Summarise(std::move(cpu)).median;
    return f;
}

// Lets every posted event run, the paints that they post included.
void Settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

using Block = std::array<int32_t, velmora::kEqEntries>;

// Every band away from its default, as a user's equaliser might be.
Block ShapedBlock() {
    Block block{};
    constexpr int32_t kFrequencies[velmora::kEqBands] = {14000, 40,   90,   250,  450,   800,
                                                         1000,  2500, 4000, 6500, 10000, 16000};
    constexpr int32_t kGains[velmora::kEqBands] = {0, 0, 4, -5, 2, -9, 0, 4, 7, -5, 3, -2};
    for (int b = 0; b < velmora::kEqBands; ++b) {
        block[velmora::EqQEntry(b)] = 40 + 5 * b;
        block[velmora::EqGainEntry(b)] = b < 2 ? 58 : 64 + kGains[b];
        block[velmora::EqFrequencyEntry(b)] = kFrequencies[b];
    }
    return block;
}

int32_t FilterWord(int frequencyHz, int depthDb) {
    return static_cast<int32_t>(static_cast<uint32_t>(depthDb + 64) << 16 |
                                static_cast<uint32_t>(frequencyHz));
}

// Sixteen live notch filters, two of them close together, in a working band of 80 Hz .. 12 kHz.
std::array<int32_t, 16> Notches() {
    constexpr int kHz[16] = {180,  310,  520,  760,  1100, 1650,  2300, 3100,
                             4200, 5600, 7400, 9100, 9300, 11000, 6200, 2700};
    std::array<int32_t, 16> words{};
    for (int i = 0; i < 16; ++i) words[i] = FilterWord(kHz[i], -6 - (i * 5) % 40);
    return words;
}

// A plain widget standing where the measured one stands: its own window, the same size.
std::unique_ptr<QWidget> PlainWindow(QSize size) {
    auto w = std::make_unique<QWidget>();
    w->setAutoFillBackground(true);
    w->resize(size);
    w->show();
    if (!QTest::qWaitForWindowExposed(w.get())) std::fprintf(stderr, "plain widget not exposed\n");
    Settle();
    return w;
}

struct Row {
    std::string name;
    Figures figures;
    double plainMedian = 0;  // 0: no plain widget to compare with
    double longestEvent = -1;
    double longestEventCpu = -1;  // the most processor time one event took
};
std::vector<Row> g_rows;

void Print(const Row& r) {
    std::printf("%-48s %8.3f %8.3f %8.3f %8.3f", r.name.c_str(), r.figures.median, r.figures.p90,
                r.figures.max, r.figures.cpuMedian);
    if (r.plainMedian > 0) {
        std::printf(" %9.3f %7.2f", r.plainMedian, r.figures.median / r.plainMedian);
    } else {
        std::printf(" %9s %7s", "-", "-");
    }
    if (r.longestEvent >= 0) {
        std::printf(" %9.3f %9.3f", r.longestEvent, r.longestEventCpu);
    } else {
        std::printf(" %9s %9s", "-", "-");
    }
    std::printf("\n");
    std::fflush(stdout);
}

void Add(Row r) {
    Print(r);
    g_rows.push_back(std::move(r));
}

const Row* Find(const std::string& name) {
    for (const Row& r : g_rows)
        if (r.name == name) return &r;
    return nullptr;
}

const char* Verdict(bool met) {
    return met ? "met" : "NOT MET";
}

void MeasureView(int repetitions) {
    CResponseWnd window;
    const Block shaped = ShapedBlock();
    const auto notches = Notches();
    window.SetEqualiser(shaped.data());
    window.SetCanceller(notches.data(), 12000, 80);
    window.resize(window.sizeHint());
    window.Open();
    if (!QTest::qWaitForWindowExposed(&window)) std::fprintf(stderr, "view not exposed\n");
    Settle();
    CResponsePlot* plot = window.Plot();
    const QSize size = plot->size();
    std::printf("the view at its default size: window %dx%d, plot %dx%d\n", window.width(),
                window.height(), size.width(), size.height());
    std::printf("%-48s %8s %8s %8s %8s %9s %7s %9s %9s\n", "case (ms)", "median", "p90", "max",
                "cpu", "plain", "ratio", "longest", "its cpu");
    const auto plain = PlainWindow(size);
    const Figures plainRepaint = Time(repetitions, [&](int) { plain->repaint(); });
    Add({"plain widget: repaint", plainRepaint, 0});

    Add({"view: repaint, nothing changed", Time(repetitions, [&](int) { plot->repaint(); }),
         plainRepaint.median});

    // B5's gain between two settings: every repaint follows a change of one band.
    Block block = shaped;
    const int gain = velmora::EqGainEntry(6);
    Add({"view: repaint after one band changed",
         Time(repetitions,
              [&](int i) {
                  block[gain] = 64 + (i % 2 ? 6 : -6);
                  window.SetEqualiser(block.data());
                  plot->repaint();
              }),
         plainRepaint.median});
    // What the change costs as the window sees it: the change and the paint it posts.
    g_app->TakeLongestMs();
    const Figures change = Time(repetitions, [&](int i) {
        block[gain] = 64 + (i % 2 ? 6 : -6);
        window.SetEqualiser(block.data());
        Settle();
    });
    const double changeCpu = g_app->LongestCpuMs();
    Add({"view: one band changed, painted by the event loop", change, plainRepaint.median,
         g_app->TakeLongestMs(), changeCpu});

    // The pointer moving over the plot, painted by the event loop as it would be.
    g_app->TakeLongestMs();
    const Figures hover = Time(repetitions, [&](int i) {
        const QPointF at(plot->XOf(200.0 * (1 + i % 40)), plot->YOf(3));
        QMouseEvent move(QEvent::MouseMove, at, plot->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(plot, &move);
        Settle();
    });
    const double hoverLongestCpu = g_app->LongestCpuMs();
    const double hoverLongest = g_app->TakeLongestMs();
    const Figures plainSettle = Time(repetitions, [&](int) {
        plain->update();
        Settle();
    });
    Add({"view: pointer move (readout)", hover, plainSettle.median, hoverLongest, hoverLongestCpu});

    // A new size: everything painted afresh.
    Add({"view: repaint after a resize",
         Time(repetitions / 4,
              [&](int i) {
                  window.resize(window.sizeHint() + QSize(i % 2 ? 8 : 0, 0));
                  Settle();
              }),
         0});
    window.resize(window.sizeHint());
    Settle();
}

// Counts the paints a widget receives.
class PaintCounter : public QObject {
  public:
    explicit PaintCounter(QWidget* w) { w->installEventFilter(this); }
    int paints = 0;

  protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// Serves the event loop until `counter` has seen a paint (the call that delivered it returns
// after it), at most a second.
void UntilPainted(const PaintCounter& counter) {
    const auto limit = Clock::now() + std::chrono::seconds(1);
    while (counter.paints == 0 && Clock::now() < limit) QCoreApplication::processEvents();
}

// From `make` to the first paint done: shown, painted, with what `make` made beforehand when
// `made` is true (its time left out), or from nothing (`made` false). Closing and destroying the
// window come after the measurement.
template <typename Make>
Figures TimeOpening(int repetitions, bool made, Make make) {
    std::vector<double> ms, cpu;
    for (int i = 0; i < repetitions; ++i) {
        // Each opening finds the memory that the windows before it freed handed back, as a first
        // opening in a session finds it. Otherwise the plain window's one buffer comes back from
        // the repetition before with its pages in place, while the view's buffers, more than the
        // allocator keeps, are handed back and their pages fetched anew at every opening.
        if (!made) malloc_trim(0);
        double cpuStart = TimedApplication::ThreadCpuMs();
        auto start = Clock::now();
        auto [window, painted] = make();
        if (made) {
            Settle();
            malloc_trim(0);
            cpuStart = TimedApplication::ThreadCpuMs();
            start = Clock::now();
        }
        window->show();
        UntilPainted(*painted);
        ms.push_back(Ms(Clock::now() - start).count());
        cpu.push_back(TimedApplication::ThreadCpuMs() - cpuStart);
        Settle();
    }
    Figures f = Summarise(std::move(ms));
    f.cpuMedian = Summarise(std::move(cpu)).median;
    return f;
}

void MeasureOpening(int repetitions) {
    QSize size;
    {
        CResponseWnd probe;
        size = probe.size();
    }
    // As the main window opens it the first time: made, fed and shown. Closing and destroying it
    // come after the measurement.
    const Block shaped = ShapedBlock();
    const auto notches = Notches();
    const Figures view = TimeOpening(repetitions, false, [&] {
        auto window = std::make_unique<CResponseWnd>();
        auto painted = std::make_unique<PaintCounter>(window->Plot());
        window->SetEqualiser(shaped.data());
        window->SetCanceller(notches.data(), 12000, 80);
        return std::pair{std::move(window), std::move(painted)};
    });
    const Figures plain = TimeOpening(repetitions, false, [&] {
        auto window = std::make_unique<QWidget>();
        auto painted = std::make_unique<PaintCounter>(window.get());
        window->setAutoFillBackground(true);
        window->resize(size);
        return std::pair{std::move(window), std::move(painted)};
    });
    Add({"plain widget: made and opened", plain, 0});
    Add({"view: made and opened", view, plain.median});
    // Opened again after it was closed: the window is made, its layers are painted anew.
    CResponseWnd reopened;
    reopened.SetEqualiser(shaped.data());
    reopened.SetCanceller(notches.data(), 12000, 80);
    QWidget plainAgain;
    plainAgain.setAutoFillBackground(true);
    plainAgain.resize(size);
    auto again = [&](QWidget& window, QWidget& painted) {
        return TimeOpening(repetitions, true, [&] {
            window.close();
            Settle();
            return std::pair{&window, std::make_unique<PaintCounter>(&painted)};
        });
    };
    const Figures plainAgainFigures = again(plainAgain, plainAgain);
    Add({"plain widget: opened again", plainAgainFigures, 0});
    Add({"view: opened again", again(reopened, *reopened.Plot()), plainAgainFigures.median});
}

// How many widgets of the response view exist.
int ViewWidgets() {
    int n = 0;
    for (QWidget* w : QApplication::allWidgets())
        n += dynamic_cast<CResponseWnd*>(w) || dynamic_cast<CResponsePlot*>(w) ? 1 : 0;
    return n;
}

// Made by a main window whose view was never opened; -1 before it is measured.
int g_viewWidgetsNeverOpened = -1;
// Paints of the plot while it was closed again and the slider moved; -1 before it is measured.
int g_closedPaints = -1;

void MeasureSlider(int repetitions) {
    // Settings where the view was never open: the windows above marked it open as they went.
    QTemporaryDir settings;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    CVelmoraDlg main;
    main.Create();
    main.show();
    if (!QTest::qWaitForWindowExposed(&main)) std::fprintf(stderr, "main window not exposed\n");
    Settle();
    const velmora::SliderRow* row = velmora::EqTable().SliderOf(velmora::EqGainEntry(6));
    QSlider* slider = row ? main.Page<CInEQDlg>()->GetTrackBar(row->control) : nullptr;
    if (!slider) {
        std::fprintf(stderr, "no B5 gain slider\n");
        return;
    }
    // On a screen smaller than the window the pages scroll: the slider must be in view, as a
    // slider a user drags is, or it never paints and the step costs nothing.
    for (QWidget* w = slider->parentWidget(); w; w = w->parentWidget()) {
        if (auto* scroll = qobject_cast<QScrollArea*>(w)) scroll->ensureWidgetVisible(slider);
    }
    Settle();
    auto steps = [&](const char* name, double plainMedian) {
        const int low = slider->value();
        g_app->TakeLongestMs();
        const Figures f = Time(repetitions, [&](int i) {
            slider->setValue(low + (i % 2 ? 1 : 0));
            Settle();
        });
        const double longestCpu = g_app->LongestCpuMs();
        Add({name, f, plainMedian, g_app->TakeLongestMs(), longestCpu});
        return f;
    };
    const Figures never = steps("main window: slider step, view never opened", 0);
    g_viewWidgetsNeverOpened = ViewWidgets();

    main.ToggleResponseWindow();
    CResponseWnd* view = main.ResponseWindow();
    if (!view || !QTest::qWaitForWindowExposed(view)) {
        std::fprintf(stderr, "the view did not open\n");
        return;
    }
    Settle();
    const PaintCounter plotPaints(view->Plot());
    steps("main window: slider step, view open", never.median);
    if (plotPaints.paints < repetitions / 2) {
        std::fprintf(stderr, "the view was painted %d times in %d steps\n", plotPaints.paints,
                     repetitions);
    }
    main.ToggleResponseWindow();
    Settle();
    const int paintsOpen = plotPaints.paints;
    steps("main window: slider step, view closed again", never.median);
    g_closedPaints = plotPaints.paints - paintsOpen;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const int repetitions = argc > 1 ? std::max(8, std::atoi(argv[1])) : 400;
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    TimedApplication app(qtArgc, qtArgv);
    g_app = &app;
    // The offscreen platform says on every window what it cannot do.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
        if (!text.startsWith(QLatin1String("This plugin does not support")))
            std::fprintf(stderr, "%s\n", qPrintable(text));
    });

    // The window reads presets from the working directory and keeps its place in the settings:
    // neither is the user's here.
    QTemporaryDir workDir;
    if (!workDir.isValid()) return 1;
    QDir::setCurrent(workDir.path());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, workDir.path());
    dlg::SetMessageBoxHandler([](const dlg::MessageBoxRequest& r) {
        std::fprintf(stderr, "box: %s\n", qPrintable(r.text));
        return static_cast<int>(dlg::IDOK);
    });

    // A second argument runs one part alone: view, opening or slider.
    const std::string only = argc > 2 ? argv[2] : "";
    if (only.empty() || only == "view") MeasureView(repetitions);
    if (only.empty() || only == "opening") MeasureOpening(std::max(8, repetitions / 8));
    if (only.empty() || only == "slider") MeasureSlider(repetitions);

    std::printf("\n");
    // Wall time, and the thread's processor time beside it: on a loaded machine the first also
    // holds the time other programs had the processor.
    auto timeGoal = [](const char* text, const Row* r, double limit) {
        if (!r) return;
        std::printf("goal: %s: median %.3f ms, processor time %.3f ms (limit %.3f) -> %s (%s)\n",
                    text, r->figures.median, r->figures.cpuMedian, limit,
                    Verdict(r->figures.median <= limit), Verdict(r->figures.cpuMedian <= limit));
    };
    timeGoal("whole repaint < 2 ms", Find("view: repaint, nothing changed"), 2.0);
    // Within one frame of a 60 Hz screen: a person sees no difference below it.
    timeGoal("opening within one frame (16 ms)", Find("view: made and opened"), 16.0);
    timeGoal("opening again within one frame (16 ms)", Find("view: opened again"), 16.0);
    // The longest single event, and the most processor time one took: on a shared machine the
    // first also holds the time other programs had the processor.
    auto eventGoal = [](const char* text, const Row* r) {
        if (!r) return;
        std::printf("goal: %s, longest event <= 2 ms: %.3f ms, processor time %.3f ms -> %s (%s)\n",
                    text, r->longestEvent, r->longestEventCpu, Verdict(r->longestEvent <= 2.0),
                    Verdict(r->longestEventCpu <= 2.0));
    };
    eventGoal("one band changed", Find("view: one band changed, painted by the event loop"));
    eventGoal("pointer move", Find("view: pointer move (readout)"));
    eventGoal("slider step with the view open", Find("main window: slider step, view open"));
    // Nothing of a view that was never opened exists, so the window's idle processor time and
    // memory are those of a window without it; closed, it paints nothing.
    if (g_viewWidgetsNeverOpened >= 0)
        std::printf("goal: view never opened, none of its widgets made: %d -> %s\n",
                    g_viewWidgetsNeverOpened, Verdict(g_viewWidgetsNeverOpened == 0));
    if (g_closedPaints >= 0)
        std::printf("goal: view closed again, slider steps paint it: %d times -> %s\n",
                    g_closedPaints, Verdict(g_closedPaints == 0));
    dlg::SetMessageBoxHandler({});
    return 0;
}
