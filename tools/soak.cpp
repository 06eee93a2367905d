// Soak run: the main window on a simulated bus for a number of minutes, with random unplugs,
// replugs, lost answers, floods and user actions while its own polling tick runs.
//   velmora-soak [minutes] [--seed N]      (minutes may be fractional; default 1)
// Runs in a temporary working directory; QT_QPA_PLATFORM=offscreen runs it without a display.
// Prints memory, threads and descriptors at the start and at the end, and exits non-zero when
// something is clearly wrong.
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/bankstore.h"
#include "core/presetbank.h"
#include "dlg/controls.h"
#include "dlg/messagebox.h"
#include "effectpage.h"
#include "sim/simbus.h"
#include "sim/simprocessor.h"
#include "velmoradlg.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kPath = "/sim/hidraw0";
constexpr const char* kExpectedStatus = "Device: VLM1,FW:1.2.3";  // the default simulated unit
// Run finds the window's polling timer by this interval in order to count its ticks. If it no
// longer matches the window's timer, ticks_ stays at 0 and the check for stalled polling fails.
constexpr int kPollPeriodMs = 300;
constexpr int kThreadAllowance = 1;  // a simulated unit's delivery thread may or may not be up
constexpr int kFdAllowance = 4;
constexpr long kRssAllowanceKb = 64 * 1024;
constexpr auto kHangLimit = std::chrono::seconds(30);

struct Usage {
    long rssKb = 0;
    int threads = 0;
    int fds = 0;
};

Usage Measure() {
    // A figure whose line is not found in /proc/self/status stays 0. The offsets 6 and 8 are the
    // lengths of "VmRSS:" and "Threads:"; strtol and atoi skip the blanks after them and stop at
    // the unit.
    Usage u;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) u.rssKb = std::strtol(line.c_str() + 6, nullptr, 10);
        if (line.rfind("Threads:", 0) == 0) u.threads = std::atoi(line.c_str() + 8);
    }
    // With an error code the listing ends on a failure instead of throwing, as descriptors may
    // close while it is being read.
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        ++u.fds;
    }
    --u.fds;  // the listing's own descriptor
    return u;
}

void Print(const char* when, const Usage& u) {
    std::printf("%-22s rss %6ld KiB  threads %3d  fds %3d\n", when, u.rssKb, u.threads, u.fds);
}

// Lets the event loop run: ticks, paints, bus notifications.
void Pump(int ms) {
    QTest::qWait(ms);
}

struct Options {
    double minutes = 1.0;
    uint64_t seed = 0;
    bool seeded = false;
};

// A later value replaces an earlier one, and an argument other than --seed with a number after it
// must parse whole as minutes: "0.5" runs for 30 s. A --seed at the very end has no number, so it
// falls through to strtod, which stops at its first character, and is refused. Writing the test as
// !(minutes > 0) refuses NaN along with zero and negative values.
bool ParseArgs(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        char* end = nullptr;
        if (a == "--seed" && i + 1 < argc) {
            o.seed = std::strtoull(argv[++i], &end, 10);
            if (*end != '\0') return false;
            o.seeded = true;
        } else {
            o.minutes = std::strtod(a.c_str(), &end);
            if (*end != '\0' || !(o.minutes > 0)) return false;
        }
    }
    return true;
}

// Drives one window, one bus and one current unit through a random run. Run owns the sequence:
// each pass of its loop lets the events run, checks the status line, then makes either a due fault
// or a user action. Both note what they did in the counters, and problems go to Fail, which does
// not stop the run; the verdict comes at the end from failures_ and the resource figures.
class Soak {
  public:
    Soak(uint64_t seed, double minutes) : rng_(seed), minutes_(minutes) {}
    int Run();

  private:
    // Faults on the bus and the unit.
    void Fault();
    void Replug(bool fresh);
    void Bounce();
    void ClearFaults();
    void EndHangSpell();
    // What a user does.
    void Action();
    void CheckStatusLine();
    // Both ends are included, and low must not exceed high, so callers with a list to pick from
    // check first that it isn't empty.
    int Random(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }
    bool Chance(int percent) { return Random(0, 99) < percent; }
    std::shared_ptr<sim::SimProcessor> NewProcessor();
    void Fail(const std::string& what);

    // The choices of faults, actions, delays and unit seeds come from this one generator, so a
    // seed repeats the same sequence of draws. The moments they fall on still depend on the clock.
    std::mt19937_64 rng_;
    double minutes_;
    sim::SimBus bus_;
    // The same object stays here while unplugged, so faults set on it are still on when it is
    // plugged back in; Replug(true) puts a new one in its place.
    std::shared_ptr<sim::SimProcessor> unit_;
    bool plugged_ = false;
    // The window is given a pointer to bus_, so it is declared after it and destroyed before it.
    std::unique_ptr<CVelmoraDlg> window_;
    // Borrowed from the window: they are no longer valid once window_ is reset.
    std::vector<CEffectPage*> pages_;

    int ticks_ = 0;
    int actions_ = 0;
    int faults_ = 0;
    int saves_ = 0;
    // Spells of write faults: each hang, and each stretch of failing writes on one unit.
    int writeHangs_ = 0;
    int stuckWrites_ = 0;  // hangs that caught a write
    int failingSpells_ = 0;
    bool writesFail_ = false;
    bool hangOn_ = false;
    std::map<std::string, int> counts_;  // per kind of fault and action
    std::map<std::string, int> boxes_;
    std::vector<std::string> failures_;
};

// The list stops at 20 entries so that a fault repeating on each pass doesn't fill memory, while
// each failure is still printed. The exit code asks just whether the list is empty, so the cap
// can't hide a failure.
void Soak::Fail(const std::string& what) {
    if (failures_.size() < 20) failures_.push_back(what);
    std::printf("FAIL: %s\n", what.c_str());
}

std::shared_ptr<sim::SimProcessor> Soak::NewProcessor() {
    sim::ProcessorConfig config;
    config.seed = rng_();
    auto p = std::make_shared<sim::SimProcessor>(config);
    // Some units answer at once, some take a moment.
    if (Chance(50)) p->SetAnswerDelay(std::chrono::microseconds(Random(100, 2000)));
    return p;
}

// Leaves the answer delay and hangOn_ as they are. Call EndHangSpell first: once the hang is
// switched off here, a write it held can no longer be counted.
void Soak::ClearFaults() {
    unit_->SetNoAnswer(false);
    unit_->SetAckOnly(false);
    unit_->SetAnswerLength(usb::kReportSize);
    unit_->SetWriteFails(false);
    unit_->SetWriteHangs(false);
    unit_->SetFlood(false);
    writesFail_ = false;
}

// A write the hang caught stays stuck until the unit goes; none is caught once the hang is off.
void Soak::EndHangSpell() {
    // A wait of zero milliseconds just asks whether a write is held now. Each hang adds at most
    // one to stuckWrites_, which is the upper limit for the "write busy" boxes at the end of Run.
    if (hangOn_ && unit_->WaitUntilWriteHeld(std::chrono::milliseconds(0))) ++stuckWrites_;
    hangOn_ = false;
}

// Without fresh, the old unit returns with whatever faults it had. A fresh one starts with working
// writes, so writesFail_ is cleared and the next failure on it counts as a new spell.
void Soak::Replug(bool fresh) {
    if (plugged_) bus_.Unplug(kPath);
    if (fresh) {
        unit_ = NewProcessor();
        writesFail_ = false;
    }
    plugged_ = bus_.Plug(kPath, unit_);
    if (!plugged_) Fail("replug refused by the bus");
}

// Unplug and plug in quick succession from another thread while the window goes on.
void Soak::Bounce() {
    const int times = Random(1, 5);
    std::shared_ptr<sim::SimProcessor> unit = unit_;
    bool in = plugged_;
    // The thread works on its own copy of the unit's pointer and on the local flag, and plugged_
    // is set after the join, so no member flag is shared between threads. Starting unplugged, the
    // first round skips the unplug; either way the unit should end up plugged in.
    std::thread t([this, unit, times, &in] {
        for (int i = 0; i < times; ++i) {
            if (in) bus_.Unplug(kPath);
            in = bus_.Plug(kPath, unit);
        }
    });
    t.join();
    plugged_ = in;
    if (!in) Fail("replug refused by the bus");
}

void Soak::Fault() {
    ++faults_;
    // A flood or a hanging write is never left on for long.
    EndHangSpell();
    unit_->SetFlood(false);
    unit_->SetWriteHangs(false);
    // The limits below are cumulative, so the width of each range is its chance in percent: a draw
    // of 45 lies between 40 and 52 and switches the ack-only fault, which has a chance of 12%.
    // Faults other than the flood and the hang add up until something switches them off or a fresh
    // unit arrives.
    const int pick = Random(0, 99);
    const char* kind = "";
    if (pick < 18) {
        kind = plugged_ ? "unplug" : "replug";
        if (plugged_) {
            bus_.Unplug(kPath);
            plugged_ = false;
        } else {
            Replug(Chance(50));
        }
    } else if (pick < 26) {
        kind = "bounce";
        Bounce();
    } else if (pick < 40) {
        const bool on = Chance(50);
        kind = on ? "no answer on" : "no answer off";
        unit_->SetNoAnswer(on);
    } else if (pick < 52) {
        const bool on = Chance(50);
        kind = on ? "ack only on" : "ack only off";
        unit_->SetAckOnly(on);
    } else if (pick < 62) {
        kind = "flood";
        unit_->SetFlood(true, rng_());
    } else if (pick < 70) {
        kind = "wrong answer length";
        // The two ranges leave out 9, the one length from 0 to 64 that is not drawn here.
        unit_->SetAnswerLength(Chance(50) ? static_cast<size_t>(Random(0, 8))
                                          : static_cast<size_t>(Random(10, 64)));
    } else if (pick < 76) {
        kind = "answer length back";
        unit_->SetAnswerLength(usb::kReportSize);
    } else if (pick < 84) {
        const bool on = Chance(50);
        kind = on ? "write fails on" : "write fails off";
        unit_->SetWriteFails(on);
        // Counts the change from working to failing: "on" drawn twice in a row for the same unit
        // is a single spell.
        if (on && !writesFail_) ++failingSpells_;
        writesFail_ = on;
    } else if (pick < 88) {
        kind = "write hangs";
        unit_->SetWriteHangs(true);
        ++writeHangs_;
        // Remembered so that the next Fault, or the end of the loop, looks whether a write was
        // caught before the hang is lifted.
        hangOn_ = true;
    } else if (pick < 94) {
        kind = "answer delay";
        unit_->SetAnswerDelay(std::chrono::microseconds(Chance(30) ? 0 : Random(100, 5000)));
    } else {
        kind = "all faults off";
        ClearFaults();
    }
    ++counts_[std::string("fault: ") + kind];
}

void Soak::Action() {
    ++actions_;
    auto* tab = window_->GetTabControl(1000);
    // Chances by the widths of the ranges: tab 15%, slider 35%, page button 15%, preset list 13%,
    // the two arrows 16%, save 6%. Sliders and buttons are taken from a random page, whether or
    // not its tab is the selected one.
    const int pick = Random(0, 99);
    const char* kind = "";
    if (pick < 15) {
        kind = "tab";
        tab->Bar()->setCurrentIndex(Random(0, tab->GetItemCount() - 1));
    } else if (pick < 50) {
        kind = "slider";
        CEffectPage* page =
            pages_[static_cast<size_t>(Random(0, static_cast<int>(pages_.size()) - 1))];
        const auto sliders = page->findChildren<dlg::TrackBar*>();
        if (!sliders.isEmpty()) {
            dlg::TrackBar* s = sliders[Random(0, static_cast<int>(sliders.size()) - 1)];
            s->SetPos(Random(s->GetRangeMin(), s->GetRangeMax()));
        }
    } else if (pick < 65) {
        kind = "page button";  // CLEAN, BYPASS and the check boxes
        CEffectPage* page =
            pages_[static_cast<size_t>(Random(0, static_cast<int>(pages_.size()) - 1))];
        const auto buttons = page->findChildren<QAbstractButton*>();
        if (!buttons.isEmpty()) buttons[Random(0, static_cast<int>(buttons.size()) - 1)]->click();
    } else if (pick < 78) {
        kind = "preset list";
        auto* list = window_->GetComboBox(1025);
        const int entry = Random(0, list->GetCount() - 1);
        list->setCurrentIndex(entry);
        // Qt emits activated for a user's choice but not for setCurrentIndex, so the signal is
        // sent by hand. This also covers choosing the entry that is already selected.
        emit list->activated(entry);
    } else if (pick < 94) {
        const bool next = Chance(50);
        kind = next ? ">" : "<";
        qobject_cast<QPushButton*>(window_->GetDlgItem(next ? 1081 : 1080))->click();
    } else {
        kind = "save";
        ++saves_;
        // click() runs directly connected handlers before it returns, including any message box,
        // which the handler set in Run answers at once. The file can therefore be checked on the
        // next lines.
        qobject_cast<QPushButton*>(window_->GetDlgItem(1026))->click();
        const QFileInfo file(QLatin1String(velmora::kBankFileName));
        if (!file.exists() || file.size() != static_cast<qint64>(velmora::kBankFileSize)) {
            Fail("preset.dat missing or of the wrong size after Save");
        }
    }
    ++counts_[std::string("action: ") + kind];
}

void Soak::CheckStatusLine() {
    static const QRegularExpression device(QStringLiteral("^Device: .{0,4},FW:\\d+\\.\\d+\\.\\d+$"),
                                           QRegularExpression::DotMatchesEverythingOption);
    // Accepts "NO Device" or a name of up to four characters of any kind with a three-part
    // version, such as "Device: VLM1,FW:1.2.3". An empty line passes just until the first polling
    // tick has been counted.
    const QString& text = window_->StatusText();
    const bool ok = text == QLatin1String("NO Device") || device.match(text).hasMatch() ||
                    (text.isEmpty() && ticks_ == 0);
    if (!ok) Fail("unexpected status line: \"" + text.toStdString() + "\"");
    if (text != window_->GetDlgItemText(1077)) Fail("status line control differs from StatusText");
}

// Goes through a warm-up window, the start with a healthy unit, the random phase, a recovery with
// a fresh unit, the teardown, and then the report and checks. Returns 0 when no failure was noted,
// otherwise 1.
int Soak::Run() {
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::printf("FAIL: no temporary directory\n");
        return 1;
    }
    const QString previousDir = QDir::currentPath();
    // Must come before the first window, so that files named relative to the current folder land
    // in the temporary one.
    QDir::setCurrent(dir.path());
    // Unsaved edits are kept in the soak's own folder, never in the user's state folder.
    qputenv("XDG_STATE_HOME", dir.filePath(QStringLiteral("state")).toUtf8());
    // Answers each box at once, since an open one would wait for a person, and counts it by its
    // text for the checks at the end. The low four bits of the type are compared to tell a
    // save-or-discard question from the rest; cancel is never chosen.
    dlg::SetMessageBoxHandler([this](const dlg::MessageBoxRequest& r) {
        ++boxes_[r.text.toStdString()];
        // Leaving an edited preset asks; the user saves or drops the edits.
        if ((r.type & 0xF) == dlg::MB_SAVEDISCARDCANCEL) {
            return static_cast<int>(Chance(50) ? dlg::IDSAVE : dlg::IDDISCARD);
        }
        return static_cast<int>(dlg::IDOK);
    });

    // A window without a bus first, so that Qt's own lazily started threads and descriptors are
    // in the figures before the baseline is taken.
    {
        CVelmoraDlg warmUp;
        warmUp.Create();
        warmUp.show();
        if (!QTest::qWaitForWindowExposed(&warmUp)) Fail("the window was not shown");
        Pump(100);
    }
    Pump(50);
    // Taken before the watchdog thread starts, and compared with the figures taken after it has
    // been joined. The start and end figures both include the watchdog, so the two pairs must not
    // be mixed.
    const Usage before = Measure();

    // A hang is reported instead of waited out.
    std::atomic<Clock::rep> heartbeat{Clock::now().time_since_epoch().count()};
    std::atomic<bool> done{false};
    // Compares steady-clock times, so a change of the system time can't set it off. The heartbeat
    // begins at the current time rather than 0, which could look like a hang at the first check.
    // Abort doesn't flush stdio, hence the flush before it.
    std::thread watchdog([&] {
        while (!done.load(std::memory_order_acquire)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            const Clock::time_point last{
                Clock::duration(heartbeat.load(std::memory_order_acquire))};
            if (Clock::now() - last > kHangLimit) {
                std::printf("FAIL: the event loop has not come back for %lld s (hang)\n",
                            static_cast<long long>(kHangLimit.count()));
                std::fflush(stdout);
                std::abort();
            }
        }
    });
    // Stretches between two beats must stay well below kHangLimit. The watchdog runs until after
    // the window is destroyed, so a hang in the teardown is reported too.
    auto beat = [&] {
        heartbeat.store(Clock::now().time_since_epoch().count(), std::memory_order_release);
    };

    unit_ = NewProcessor();
    // Plugged in before the window exists, so the window has to find a unit that is already there.
    plugged_ = bus_.Plug(kPath, unit_);
    window_ = std::make_unique<CVelmoraDlg>(&bus_);
    window_->Create();
    window_->show();
    if (!QTest::qWaitForWindowExposed(window_.get())) Fail("the window was not shown");
    for (QTimer* t : window_->findChildren<QTimer*>(Qt::FindDirectChildrenOnly)) {
        if (t->interval() == kPollPeriodMs) {
            // The window is the context object, so the connection ends with it.
            QObject::connect(t, &QTimer::timeout, window_.get(), [this] { ++ticks_; });
        }
    }
    for (int i = 0; i < 7; ++i) pages_.push_back(window_->Page(i));
    Pump(1000);
    if (window_->StatusText() != QLatin1String(kExpectedStatus)) {
        Fail("no \"Device: ...\" status after start: \"" + window_->StatusText().toStdString() +
             "\"");
    }
    const Usage start = Measure();

    const auto end =
        Clock::now() + std::chrono::milliseconds(static_cast<long long>(minutes_ * 60000));
    auto nextFault = Clock::now() + std::chrono::milliseconds(Random(500, 3000));
    while (Clock::now() < end) {
        beat();
        Pump(Random(20, 250));
        CheckStatusLine();
        // A due fault takes the place of this pass's action, and the next one is set 0.5 to 3 s
        // after it.
        if (Clock::now() >= nextFault) {
            Fault();
            nextFault = Clock::now() + std::chrono::milliseconds(Random(500, 3000));
        } else {
            Action();
        }
    }
    // Kept apart because the recovery below adds ticks that would hide a stall in the random
    // phase.
    const int ticksInSoak = ticks_;

    // The unit comes back healthy: the window must find it again.
    beat();
    EndHangSpell();
    ClearFaults();
    Pump(100);
    if (plugged_) bus_.Unplug(kPath);
    plugged_ = false;
    // Longer than one polling period of 300 ms, which gives the window time to notice the loss
    // before the fresh unit arrives.
    Pump(500);
    Replug(true);
    // NewProcessor gives half of the units a random delay; the recovery is timed with a unit that
    // answers at once.
    unit_->SetAnswerDelay(std::chrono::microseconds(0));
    const auto replugged = Clock::now();
    while (Clock::now() - replugged < std::chrono::seconds(5) &&
           window_->StatusText() != QLatin1String(kExpectedStatus)) {
        beat();
        Pump(50);
    }
    const double back = std::chrono::duration<double>(Clock::now() - replugged).count();
    if (window_->StatusText() != QLatin1String(kExpectedStatus)) {
        Fail("status not back to \"" + std::string(kExpectedStatus) +
             "\" 5 s after the last replug: \"" + window_->StatusText().toStdString() + "\"");
    } else {
        std::printf("status back to \"%s\" %.2f s after the last replug\n", kExpectedStatus, back);
    }
    if (window_->Link()->Connected() != 1) Fail("Connected is not 1 after the last replug");
    beat();
    Pump(1000);  // let the reader and writer go quiet
    const Usage last = Measure();

    // The window goes first, while the bus and the unit still exist. Unplugging and dropping unit_
    // then release the unit, so that it isn't in the last figures.
    window_.reset();
    pages_.clear();
    bus_.Unplug(kPath);
    unit_.reset();
    Pump(50);
    done.store(true, std::memory_order_release);
    watchdog.join();
    const Usage after = Measure();

    std::printf("\n");
    Print("before the window", before);
    Print("start", start);
    Print("end", last);
    Print("window destroyed", after);
    std::printf("\nticks %d (%d during the random phase), actions %d, faults %d, saves %d\n",
                ticks_, ticksInSoak, actions_, faults_, saves_);
    for (const auto& [kind, n] : counts_) std::printf("  %-28s %d\n", kind.c_str(), n);
    std::printf("message boxes:\n");
    for (const auto& [text, n] : boxes_)
        std::printf("  %-40s %d\n", ("\"" + text + "\"").c_str(), n);
    // A write stuck is told of once, not after every OK.
    const int busyBoxes = boxes_.count("write busy") ? boxes_.at("write busy") : 0;
    const int spells = writeHangs_ + failingSpells_;
    std::printf(
        "boxes per write fault: %d spells (%d write hangs, %d of them with a write stuck; %d "
        "spells of failing writes), %d \"write busy\" boxes, %.2f a spell\n",
        spells, writeHangs_, stuckWrites_, failingSpells_, busyBoxes,
        spells > 0 ? static_cast<double>(busyBoxes) / spells : 0.0);

    // Asks for one tick per 5 s, far below the nominal rate, to allow for a slow machine: one
    // minute needs 12 ticks, where a 300 ms period would give about 200.
    if (ticksInSoak < static_cast<int>(minutes_ * 60 / 5)) {
        Fail("too few ticks: the polling stalled");
    }
    for (const auto& [text, n] : boxes_) {
        // Compares the beginning, so that boxes with different text after it are caught as well.
        if (text.rfind("The presets were not saved.", 0) == 0) Fail("a Save failed: " + text);
    }
    // One box for each write stuck, however often the panel tried again.
    if (busyBoxes > stuckWrites_) Fail("more \"write busy\" boxes than writes stuck");
    // From start to end some growth is allowed, since a unit's thread may be up at one moment and
    // not the other. With the window and the unit gone, the comparison with the first baseline
    // below allows none.
    if (last.threads - start.threads > kThreadAllowance) Fail("threads grew");
    if (last.fds - start.fds > kFdAllowance) Fail("descriptors grew");
    if (last.rssKb - start.rssKb > kRssAllowanceKb)
        Fail("resident memory grew by more than 64 MiB");
    // Qt's own pool threads (painting, accessibility) may end on their own meanwhile: fewer is
    // no leak, more is.
    if (after.threads > before.threads) Fail("threads not back to the count before the window");
    if (after.fds > before.fds) Fail("descriptors not back to the count before the window");

    // The handler captures this object, so it is removed before the object goes.
    dlg::SetMessageBoxHandler({});
    // Leaves the temporary folder before dir removes it on return.
    QDir::setCurrent(previousDir);
    std::printf("\n%s\n", failures_.empty() ? "soak: OK" : "soak: FAILED");
    return failures_.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseArgs(argc, argv, options)) {
        std::fprintf(stderr, "usage: %s [minutes] [--seed N]\n", argv[0]);
        return 2;
    }
    // Qt is given just the program name, so it doesn't see the soak's own options. QApplication
    // keeps references to both variables, so they must outlive it.
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication app(qtArgc, qtArgv);
    if (!options.seeded) options.seed = std::random_device{}();
    std::printf("soak: %.2f min, seed %llu (--seed %llu repeats the same choices)\n",
                options.minutes, static_cast<unsigned long long>(options.seed),
                static_cast<unsigned long long>(options.seed));
    // Puts the seed out at once, so that a run ended by the watchdog's abort can still be
    // repeated.
    std::fflush(stdout);
    Soak soak(options.seed, options.minutes);
    return soak.Run();
}
