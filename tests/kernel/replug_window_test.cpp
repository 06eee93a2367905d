// The main window hidden, as it runs in the background, with a chosen preset loaded, and a
// processor over USB pulled out and plugged into its port again: after each return the processor's
// registers hold that preset whole again. Also prints how long after udev's add event the preset's
// last write reached the processor, beside the time the identification and whole-state exchange
// itself took.
// Then the panel as a background start makes it, with no processor at first: the processor's
// first plug, its replug into the same port and into the other one each bring it the whole state
// (the equaliser's twelve bands too) with no box, timed the same way; and the equaliser's and
// canceller's values set before the panel is ended reach the processor after it starts again.
#include <QDirIterator>
#include <QSettings>
#include <QStandardPaths>
#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "../ui/uitest.h"
#include "background.h"
#include "core/entrymap.h"
#include "core/presetbank.h"
#include "core/pushes.h"
#include "kerneltest.h"
#include "panelsettings.h"
#include "session/devicevalues.h"
#include "velmoradlgids.h"

namespace velmora_kernel {
namespace {

using Clock = std::chrono::steady_clock;
namespace reg = velmora::reg;

// What the window did on the bus, and when.
struct Noted {
    enum Kind { Arrival, Written, Read, Opened } kind;
    Clock::time_point when;
    usb::RegisterReport report;  // of a whole report written or read
    double tookMs = 0;           // how long an open took
};

class Notes {
  public:
    void Add(Noted::Kind kind, const uint8_t* bytes = nullptr, size_t length = 0) {
        Noted noted{kind, Clock::now(), {}};
        if (bytes != nullptr && length >= usb::kReportSize) noted.report = usb::DecodeReport(bytes);
        Add(noted);
    }
    void Add(const Noted& noted) {
        std::lock_guard lock(mutex_);
        notes_.push_back(noted);
    }
    // In the order of their moments: the reader and the writer note from their own threads.
    std::vector<Noted> Copy() const {
        std::vector<Noted> copy;
        {
            std::lock_guard lock(mutex_);
            copy = notes_;
        }
        std::stable_sort(copy.begin(), copy.end(),
                         [](const Noted& a, const Noted& b) { return a.when < b.when; });
        return copy;
    }
    void Clear() {
        std::lock_guard lock(mutex_);
        notes_.clear();
    }

  private:
    mutable std::mutex mutex_;
    std::vector<Noted> notes_;
};

// A handle of the real bus that notes each report the moment the window hands it over, and each
// input report the moment the window gets it.
class NotingHandle : public hid::Handle {
  public:
    NotingHandle(std::shared_ptr<hid::Handle> handle, std::shared_ptr<Notes> notes)
        : handle_(std::move(handle)), notes_(std::move(notes)) {}
    bool GetAttributes(hid::Attributes& out) override { return handle_->GetAttributes(out); }
    hid::IoStatus Read(uint8_t* buffer, size_t capacity, size_t& transferred) override {
        const hid::IoStatus status = handle_->Read(buffer, capacity, transferred);
        if (status == hid::IoStatus::Ok) notes_->Add(Noted::Read, buffer, transferred);
        return status;
    }
    hid::IoStatus Write(const uint8_t* buffer, size_t length, size_t& transferred) override {
        notes_->Add(Noted::Written, buffer, length);
        return handle_->Write(buffer, length, transferred);
    }
    void Cancel() override { handle_->Cancel(); }

  private:
    std::shared_ptr<hid::Handle> handle_;
    std::shared_ptr<Notes> notes_;
};

// The guest's hidraw bus as the window sees it, noting when the hidraw backend's monitor hands
// the window an arrival, and how long each open of the node took.
class NotingBus : public hid::Bus {
  public:
    std::vector<std::string> Enumerate() override { return bus_->Enumerate(); }
    std::shared_ptr<hid::Handle> Open(const std::string& path, hid::Access access) override {
        const Clock::time_point start = Clock::now();
        std::shared_ptr<hid::Handle> handle = bus_->Open(path, access);
        if (access != hid::Access::Attributes) {
            const Clock::time_point end = Clock::now();
            notes->Add({Noted::Opened,
                        end,
                        {},
                        std::chrono::duration<double, std::milli>(end - start).count()});
        }
        if (!handle) return nullptr;
        return std::make_shared<NotingHandle>(std::move(handle), notes);
    }
    int NotificationFd() override { return bus_->NotificationFd(); }
    std::vector<hid::DeviceEvent> TakeEvents() override {
        std::vector<hid::DeviceEvent> events = bus_->TakeEvents();
        for (const hid::DeviceEvent& e : events) {
            if (e.type == hid::kDeviceArrival) notes->Add(Noted::Arrival);
        }
        return events;
    }
    std::string LockPathFor(const std::string& path) override { return bus_->LockPathFor(path); }

    std::shared_ptr<Notes> notes = std::make_shared<Notes>();

  private:
    std::unique_ptr<hid::Bus> bus_ = hid::CreateHidrawBus();
};

// The chosen preset: not the first, and off its defaults on every page, so that its writes are
// told apart from a processor's own state and from the defaults'.
constexpr int kPreset = 37;
constexpr std::array<uint8_t, 5> kGate{1, 12, 34, 56, 78};
constexpr std::array<uint8_t, 6> kReverb{1, 0, 1, 23, 45, 67};
constexpr std::array<uint8_t, 10> kDelay{1, 2, 33, 120, 8, 16, 24, 40, 50, 60};
constexpr std::array<uint8_t, 8> kChorus{1, 3, 1, 21, 43, 65, 87, 9};
constexpr std::array<uint8_t, 3> kMisc{5, 100, 90};

using Registers = std::map<uint32_t, uint32_t>;

// The registers that preset comes to, laid out by hand from the blocks above.
const Registers& PresetRegisters() {
    static const Registers registers = {
        {reg::kGateOn, 1},
        {reg::kGateTimes, 34u << 24 | 12u << 16 | 56u << 8 | 78},
        {reg::kReverb, 67u << 24 | 23u << 16 | 45u << 8 | 1u << 2 | 1},
        {reg::kDelayLevels, 33u << 24 | 40u << 16 | 50u << 8 | 60},
        {reg::kDelayTimes, 120u << 24 | 8u << 18 | 16u << 12 | 24u << 6 | 2u << 1 | 1},
        {reg::kChorusMain, 43u << 8 | 3u << 2 | 1u << 1 | 1},
        {reg::kChorusMod, 21u << 24 | 65u << 16 | 87u << 8 | 9},
        {reg::kVolumes, 5u << 16 | 100u << 8 | 90},
        {reg::kPresetIndex, kPreset},
    };
    return registers;
}

// udev's own time of the device's event: USEC_INITIALIZED of its database entry, on the clock of
// steady_clock. nullopt when the entry cannot be read.
std::optional<Clock::time_point> UdevInitialized(const std::string& node) {
    const std::string dev = ReadSysfs(SysfsOf(node) + "/dev");
    if (dev.empty()) return std::nullopt;
    std::ifstream entry("/run/udev/data/c" + dev);
    for (std::string line; std::getline(entry, line);) {
        if (line.rfind("I:", 0) != 0) continue;
        try {
            return Clock::time_point(std::chrono::microseconds(std::stoll(line.substr(2))));
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// The window's last write of one of `registers`, and the moments of the answers it read to it
// (what it read after it and before its next report).
struct LastWrite {
    std::vector<Noted>::const_iterator write;
    std::vector<Clock::time_point> answers;
};
std::optional<LastWrite> FindLastWrite(const std::vector<Noted>& notes,
                                       const Registers& registers) {
    const auto last = std::find_if(notes.rbegin(), notes.rend(), [&](const Noted& n) {
        return n.kind == Noted::Written && registers.count(n.report.address) != 0;
    });
    if (last == notes.rend()) return std::nullopt;
    LastWrite found{std::prev(last.base()), {}};
    for (auto n = last.base(); n != notes.end() && n->kind != Noted::Written; ++n) {
        if (n->kind == Noted::Read) found.answers.push_back(n->when);
    }
    return found;
}

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

struct Spread {
    double median, worst;
};
Spread SpreadOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.back()};
}

// One return of the processor, in milliseconds.
struct Return {
    std::optional<double> fromUdev;  // udev's add event to the preset's last write in the processor
    double fromDelivery;             // the add handed to the window to that write
    double exchange;     // the window's first report to the answer of its preset's last write
    double firstReport;  // the add handed to the window to its first report
    int reports;         // the window wrote in that exchange
    std::vector<double> opens;  // of the node, in the order made, between the add and that report
};

// A hidden window over USB: the bank with the chosen preset, and what the processor was sent.
class HiddenWindowUsb : public WindowTest {
  protected:
    void WriteBank() {
        velmora::PresetBank bank;
        uint8_t* record = bank.Record(kPreset);
        velmora::WritePresetSection(record, velmora::kNoiseGateSection, kGate.data());
        velmora::WritePresetSection(record, velmora::kReverbSection, kReverb.data());
        velmora::WritePresetSection(record, velmora::kDelaySection, kDelay.data());
        velmora::WritePresetSection(record, velmora::kChorusSection, kChorus.data());
        velmora::WritePresetSection(record, velmora::kMiscSection, kMisc.data());
        const std::vector<uint8_t> bytes = velmora::EncodeBankFile(bank);
        WriteFile("preset.dat", QByteArray(reinterpret_cast<const char*>(bytes.data()),
                                           static_cast<qsizetype>(bytes.size())));
        QByteArray names;
        for (int i = 0; i < velmora::kPresetCount; ++i)
            names += "Preset" + QByteArray::number(i) + '\n';
        WriteFile("presetname.txt", names);
    }

    // Every one of `registers` was written since the processor's record was last cleared, and the
    // register file holds its value.
    static bool Holds(uhid::VirtualProcessor& processor, const Registers& registers) {
        const std::map<uint32_t, int> writes = WritesSinceCleared(processor);
        return std::all_of(registers.begin(), registers.end(), [&](const auto& r) {
            return writes.count(r.first) != 0 &&
                   processor.Processor().Register(r.first) == r.second;
        });
    }

    // How many times each register was written since the processor's record was last cleared.
    static std::map<uint32_t, int> WritesSinceCleared(uhid::VirtualProcessor& processor) {
        std::map<uint32_t, int> writes;
        for (const sim::ReceivedReport& r : processor.Processor().Received()) {
            if ((r.address & usb::kCommandFlag) == 0) ++writes[r.address];
        }
        return writes;
    }

    static bool HoldsPreset(uhid::VirtualProcessor& processor) {
        return Holds(processor, PresetRegisters());
    }

    // The moments of the return just seen, from the window's notes and the processor's record:
    // its last write is the last of `registers`.
    static std::optional<Return> Measure(const std::vector<Noted>& notes,
                                         uhid::VirtualProcessor& processor,
                                         const Registers& registers = PresetRegisters()) {
        const auto arrival = std::find_if(notes.begin(), notes.end(),
                                          [](const Noted& n) { return n.kind == Noted::Arrival; });
        if (arrival == notes.end()) return std::nullopt;
        const auto first = std::find_if(arrival, notes.end(),
                                        [](const Noted& n) { return n.kind == Noted::Written; });
        const std::optional<LastWrite> last = FindLastWrite(notes, registers);
        if (first == notes.end() || !last || last->answers.empty()) return std::nullopt;
        Clock::time_point arrived{};
        for (const sim::ReceivedReport& r : processor.Processor().Received()) {
            if (registers.count(r.address) != 0) arrived = std::max(arrived, r.when);
        }
        if (arrived == Clock::time_point{}) return std::nullopt;

        Return measured{};
        const std::optional<std::string> node = NodeOf(processor.Identity().phys);
        if (const auto udev = node ? UdevInitialized(*node) : std::nullopt) {
            measured.fromUdev = Ms(arrived - *udev);
        }
        measured.fromDelivery = Ms(arrived - arrival->when);
        measured.exchange = Ms(last->answers.back() - first->when);
        measured.firstReport = Ms(first->when - arrival->when);
        measured.reports =
            static_cast<int>(std::count_if(first, std::next(last->write), [](const Noted& n) {
                return n.kind == Noted::Written;
            }));
        for (auto n = arrival; n != first; ++n) {
            if (n->kind == Noted::Opened) measured.opens.push_back(n->tookMs);
        }
        return measured;
    }
};

class KernelHiddenWindowUsb : public HiddenWindowUsb {
  protected:
    NotingBus bus;
};

TEST_F(KernelHiddenWindowUsb, EveryReturnBringsTheLoadedPresetBackWhole) {
    constexpr int kReturns = 8;
    [[maybe_unused]] int settled = std::system("udevadm settle --timeout=20");
    WriteBank();
    uhid::VirtualProcessor processor(ProcessorIdentity(Kind::Gadget, 1));
    ASSERT_TRUE(processor.Plug());
    ASSERT_TRUE(WaitUntil([&] {
        const auto paths = bus.Enumerate();
        return std::find(paths.begin(), paths.end(), PathOf(processor.Identity())) != paths.end();
    }));

    window = std::make_unique<CVelmoraDlg>(&bus);
    window->Create();
    ASSERT_TRUE(window->GoToPreset(kPreset));
    ASSERT_TRUE(QTest::qWaitFor([&] { return HoldsPreset(processor); }, 30000));

    std::vector<Return> returns;
    for (int i = 0; i < kReturns; ++i) {
        SCOPED_TRACE("return " + std::to_string(i + 1));
        ASSERT_TRUE(processor.Unplug());
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->Link()->Connected() == 0; }, 20000));
        [[maybe_unused]] int gone = std::system("udevadm settle --timeout=20");
        QTest::qWait(50);  // the removal's notifications, delivered by the window's event loop

        processor.Processor().ClearReceived();
        bus.notes->Clear();
        ASSERT_TRUE(processor.Plug());
        // Through the window's own event loop: its monitor, its timer, its tick. Done once the
        // last write has both its answers (acknowledgement and echo) and the exchange has ended.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const auto last = FindLastWrite(bus.notes->Copy(), PresetRegisters());
                return HoldsPreset(processor) && last && last->answers.size() >= 2 &&
                       !window->TickRunning();
            },
            30000));
        // Once: the return is one whole-state write, not one per event or tick that saw it.
        const std::map<uint32_t, int> writes = WritesSinceCleared(processor);
        for (const auto& [address, value] : PresetRegisters()) {
            EXPECT_EQ(processor.Processor().Register(address), value) << "register " << address;
            EXPECT_EQ(writes.at(address), 1) << "register " << address;
        }
        const std::optional<Return> measured = Measure(bus.notes->Copy(), processor);
        EXPECT_TRUE(measured.has_value()) << "the return's arrival, reports or answers unseen";
        if (measured) returns.push_back(*measured);
    }
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(boxes.empty());
    window.reset();  // its link's threads end before the bus goes
    ASSERT_FALSE(returns.empty());

    const bool fromUdev = std::all_of(returns.begin(), returns.end(),
                                      [](const Return& r) { return r.fromUdev.has_value(); });
    std::vector<double> total, exchange, firstReport, ratio, delivered, reports, firstOpen,
        laterOpens, ratioBesideFirstOpen;
    for (const Return& r : returns) {
        total.push_back(fromUdev ? *r.fromUdev : r.fromDelivery);
        exchange.push_back(r.exchange);
        firstReport.push_back(r.firstReport);
        ratio.push_back(total.back() / r.exchange);
        delivered.push_back(total.back() - r.fromDelivery);
        reports.push_back(r.reports);
        if (!r.opens.empty()) {
            firstOpen.push_back(r.opens.front());
            for (size_t i = 1; i < r.opens.size(); ++i) laterOpens.push_back(r.opens[i]);
            ratioBesideFirstOpen.push_back((total.back() - r.opens.front()) / r.exchange);
        }
    }
    const char* start = fromUdev ? "udev's add event (its USEC_INITIALIZED)"
                                 : "the add handed to the window by the hidraw monitor";
    const Spread t = SpreadOf(total), e = SpreadOf(exchange), f = SpreadOf(firstReport),
                 q = SpreadOf(ratio), d = SpreadOf(delivered);
    std::printf(
        "VELMORA-FIGURE: Usb: hidden window, %zu returns: from %s to the preset's last write in "
        "the processor median %.1f ms, worst %.1f ms; the identification and whole-state exchange "
        "itself (%.0f reports, first report to last answer) median %.1f ms, worst %.1f ms\n",
        returns.size(), start, t.median, t.worst, SpreadOf(reports).median, e.median, e.worst);
    if (fromUdev) {
        std::printf(
            "VELMORA-FIGURE: Usb: hidden window: the window had the add a median %.1f ms (worst "
            "%.1f ms) after udev's event\n",
            d.median, d.worst);
    }
    std::printf(
        "VELMORA-FIGURE: Usb: hidden window: the exchange's first report went out a median %.1f ms "
        "(worst %.1f ms) after the window had the add\n",
        f.median, f.worst);
    std::printf(
        "VELMORA-RATIO: Usb: hidden window: add to the preset's last write against the exchange's "
        "own time: median %.2f, worst %.2f (goal 1.2, no tick waited for)\n",
        q.median, q.worst);
    // The first open of a USB HID interface starts its input and, in usbhid, sleeps 50 ms
    // before it returns; the later opens of the same interface do not.
    if (!firstOpen.empty() && !laterOpens.empty()) {
        const Spread o = SpreadOf(firstOpen), l = SpreadOf(laterOpens),
                     b = SpreadOf(ratioBesideFirstOpen);
        std::printf(
            "VELMORA-FIGURE: Usb: hidden window: the node's first open took a median %.1f ms "
            "(worst %.1f ms), each later open a median %.1f ms (worst %.1f ms); without the first "
            "open, add to last write against the exchange: median %.2f, worst %.2f\n",
            o.median, o.worst, l.median, l.worst, b.median, b.worst);
    }
    std::fflush(stdout);
}

// ---- started in the background, before any processor ----

// The registers a whole state comes to: the preset's, the equaliser's twelve bands and its bypass,
// the canceller's band, bypass and lock, laid out from what the window shows.
Registers WholeStateRegisters(const velmora::PanelState& state) {
    const auto u = [](int32_t v) { return static_cast<uint32_t>(v); };
    Registers registers = PresetRegisters();
    for (int b = 0; b < velmora::kEqBands; ++b) {
        registers[reg::kEqFirstBand + static_cast<uint32_t>(b)] =
            u(state.eq[velmora::EqQEntry(b)]) << 24 | u(state.eq[velmora::EqGainEntry(b)]) << 16 |
            u(state.eq[velmora::EqFrequencyEntry(b)]);
    }
    registers[reg::kEqBypass] = u(state.eq[velmora::kEqBypass]);
    registers[reg::kFbcBand] = u(state.fbc[0]) << 16 | u(state.fbc[1]);
    registers[reg::kFbcBypass] = u(state.fbc[3]);
    registers[reg::kFbcLock] = u(state.fbc[2]);
    return registers;
}

// The panel as a start with --background makes it: its link quiet before the window is made, the
// window hidden and never shown, the preset remembered from an earlier run loaded. Each start has
// a bus of its own, as a new process would.
class BackgroundWindowUsb : public HiddenWindowUsb {
  protected:
    void SetUp() override {
        HiddenWindowUsb::SetUp();
        [[maybe_unused]] int settled = std::system("udevadm settle --timeout=20");
        // The remembered preset lives in the test's own settings folder.
        ASSERT_TRUE(configDir_.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, configDir_.path());
        RememberPreset(kPreset);
        WriteBank();
        trace::SetSink([this](const trace::Line& l) {
            if (l.text.rfind("no box", 0) != 0) return;
            std::lock_guard lock(keptMutex_);
            keptBack_.push_back(l.text);
        });
    }
    void TearDown() override {
        Stop();
        HiddenWindowUsb::TearDown();
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
    }

    void Start() {
        bus = std::make_unique<NotingBus>();
        window = std::make_unique<CVelmoraDlg>(bus.get());
        window->Driver().SetQuiet(true);
        window->Create();
        background = std::make_unique<CBackground>(*window);
    }
    void Stop() {
        background.reset();
        window.reset();  // its link's threads end before the bus goes
        bus.reset();
    }

    // Lets the polling tick run a few times with no processor: whatever it sends then is lost.
    static void TickWithout() { QTest::qWait(3 * velmoradlg::kPollPeriodMs); }

    // The processor leaves, and the window has seen it go.
    void Leave(uhid::VirtualProcessor& processor) {
        ASSERT_TRUE(processor.Unplug());
        if (window) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return window->Link()->Connected() == 0; }, 20000));
        }
        [[maybe_unused]] int gone = std::system("udevadm settle --timeout=20");
        QTest::qWait(50);  // the removal's notifications, delivered by the window's event loop
    }

    // Through the window's own event loop: done once every register of the whole state the
    // window shows was written and holds its value, the last write has both its answers
    // (acknowledgement and echo) and the exchange has ended.
    bool TakesWholeState(uhid::VirtualProcessor& processor) {
        return QTest::qWaitFor(
            [&] {
                const Registers registers = WholeStateRegisters(window->CurrentState());
                const auto last = FindLastWrite(bus->notes->Copy(), registers);
                return Holds(processor, registers) && last && last->answers.size() >= 2 &&
                       !window->TickRunning();
            },
            30000);
    }

    // The whole state went out once: one write a register, each holding its value.
    void ExpectWholeStateOnce(uhid::VirtualProcessor& processor) {
        const std::map<uint32_t, int> writes = WritesSinceCleared(processor);
        for (const auto& [address, value] : WholeStateRegisters(window->CurrentState())) {
            EXPECT_EQ(processor.Processor().Register(address), value) << "register " << address;
            EXPECT_EQ(writes.count(address) != 0 ? writes.at(address) : 0, 1)
                << "register " << address;
        }
    }

    // The boxes the quiet link kept back so far, from whichever thread it was on.
    std::vector<std::string> KeptBack() {
        std::lock_guard lock(keptMutex_);
        return keptBack_;
    }

    // Nothing was wrong enough for a box: none shown, and none kept back by the quiet link but
    // the one that says no processor was there as a panel started.
    void ExpectNoBox() {
        EXPECT_TRUE(boxes.empty()) << boxes.front().text.toStdString();
        for (const std::string& text : KeptBack()) {
            EXPECT_EQ(text, "no box: Can not Open device!!!\n");
        }
    }

    std::mutex keptMutex_;
    std::vector<std::string> keptBack_;
    QTemporaryDir configDir_;
    std::unique_ptr<NotingBus> bus;
    std::unique_ptr<CBackground> background;
};

// How the processor arrives, five times over: into a panel just started without it, back into
// the port it left, or into the other port.
struct Arrival {
    const char* name;
    const char* label;  // in the printed figures
    bool restart;       // a new panel is started, with no processor, before each arrival
    bool otherPort;     // each arrival is at the port the processor did not leave
};

void PrintTo(const Arrival& arrival, std::ostream* os) {
    *os << arrival.name;
}

class KernelBackgroundArrival : public BackgroundWindowUsb,
                                public ::testing::WithParamInterface<Arrival> {};

TEST_P(KernelBackgroundArrival, EachArrivalGetsTheWholeStateWithNoBox) {
    constexpr int kArrivals = 5;
    const Arrival& arrival = GetParam();
    uhid::VirtualProcessor processor(ProcessorIdentity(Kind::Gadget, 1));
    std::vector<Return> returns;
    // A replug needs a first plug before it; that one is not counted.
    const int first = arrival.restart ? 0 : 1;
    for (int i = 0; i < first + kArrivals; ++i) {
        SCOPED_TRACE("arrival " + std::to_string(i + 1));
        const int port = arrival.otherPort ? 1 + i % 2 : 1;
        if (processor.Plugged()) Leave(processor);
        ASSERT_FALSE(HasFatalFailure());
        if (i == 0 || arrival.restart) {
            Stop();
            Start();
            TickWithout();
            ASSERT_EQ(window->Link()->Connected(), 0u);
            ASSERT_EQ(window->Bank().current, kPreset);
        }
        processor.SetIdentity(ProcessorIdentity(Kind::Gadget, port));
        processor.Processor().ClearReceived();
        bus->notes->Clear();
        const std::vector<std::string> keptBefore = KeptBack();
        ASSERT_TRUE(processor.Plug());
        ASSERT_TRUE(TakesWholeState(processor));
        ExpectWholeStateOnce(processor);
        EXPECT_FALSE(window->isVisible());
        EXPECT_EQ(KeptBack(), keptBefore) << "a box the arrival would have shown";
        if (i < first) continue;
        const std::optional<Return> measured =
            Measure(bus->notes->Copy(), processor, WholeStateRegisters(window->CurrentState()));
        EXPECT_TRUE(measured.has_value()) << "the arrival, reports or answers unseen";
        if (measured) returns.push_back(*measured);
    }
    EXPECT_TRUE(window->Link()->Connected() == 1);
    Stop();
    ExpectNoBox();
    ASSERT_FALSE(returns.empty());

    const bool fromUdev = std::all_of(returns.begin(), returns.end(),
                                      [](const Return& r) { return r.fromUdev.has_value(); });
    std::vector<double> total, exchange, ratio, reports;
    for (const Return& r : returns) {
        total.push_back(fromUdev ? *r.fromUdev : r.fromDelivery);
        exchange.push_back(r.exchange);
        ratio.push_back(total.back() / r.exchange);
        reports.push_back(r.reports);
    }
    const Spread t = SpreadOf(total), e = SpreadOf(exchange), q = SpreadOf(ratio);
    std::printf(
        "VELMORA-FIGURE: Usb: background window, %s, %zu arrivals: from %s to the whole state's "
        "last write in the processor median %.1f ms, worst %.1f ms; the identification and "
        "whole-state exchanges themselves (%.0f reports, first report to last answer) median "
        "%.1f ms, worst %.1f ms\n",
        arrival.label, returns.size(),
        fromUdev ? "udev's add event (its USEC_INITIALIZED)"
                 : "the add handed to the window by the hidraw monitor",
        t.median, t.worst, SpreadOf(reports).median, e.median, e.worst);
    std::printf(
        "VELMORA-RATIO: Usb: background window, %s: add to the whole state's last write against "
        "the exchanges' own time: median %.2f, worst %.2f\n",
        arrival.label, q.median, q.worst);
    std::fflush(stdout);
}

INSTANTIATE_TEST_SUITE_P(
    Kernel, KernelBackgroundArrival,
    ::testing::Values(Arrival{"FirstPlug", "first plug", true, false},
                      Arrival{"SamePort", "replug into the same port", false, false},
                      Arrival{"OtherPort", "replug into the other port", false, true}),
    [](const ::testing::TestParamInfo<Arrival>& info) { return std::string(info.param.name); });

// The equaliser's and canceller's values set on a processor, then the panel ended and started
// again: the processor, with a state of its own by then, is brought to those values, whether it
// is there when the panel starts or arrives after.
class KernelBackgroundRestart : public BackgroundWindowUsb,
                                public ::testing::WithParamInterface<bool> {};

TEST_P(KernelBackgroundRestart, TheValuesSetBeforeTheRestartReachTheProcessor) {
    const bool presentAtStart = GetParam();
    ASSERT_EQ(qEnvironmentVariable("XDG_STATE_HOME"), stateDir_.path());
    const std::vector<std::pair<std::string, int>> set = {
        {"eq.b1.gain", 80}, {"eq.b10.freq", 12000}, {"fbc.lpf", 8000}};
    // Laid out by hand: b1 is the third band register, b10 the last; the canceller's band keeps
    // its high-pass default of 20 Hz beside the low-pass.
    const Registers expected = {{reg::kEqFirstBand + 2, 64u << 24 | 80u << 16 | 100},
                                {reg::kEqFirstBand + 11, 64u << 24 | 64u << 16 | 12000},
                                {reg::kFbcBand, 8000u << 16 | 20}};

    auto processor = std::make_unique<uhid::VirtualProcessor>(ProcessorIdentity(Kind::Gadget, 1));
    Start();
    ASSERT_TRUE(processor->Plug());
    ASSERT_TRUE(TakesWholeState(*processor));
    velmora::EntryValues values;
    for (const auto& [name, value] : set) values.emplace_back(*velmora::FindEntry(name), value);
    window->Session().SetEntries(values);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return std::all_of(expected.begin(), expected.end(), [&](const auto& r) {
                return processor->Processor().Register(r.first) == r.second;
            });
        },
        10000));
    QTest::qWait(400);  // the values are kept a little after they change
    Stop();
    Leave(*processor);
    ASSERT_FALSE(HasFatalFailure());
    // Kept in the test's own state folder.
    bool kept = false;
    for (QDirIterator it(stateDir_.path(), {"processor-*.values"}, QDir::Files,
                         QDirIterator::Subdirectories);
         it.hasNext();) {
        kept = kept || ReadFile(it.next()).contains("\neq.b1.gain 80\n");
    }
    EXPECT_TRUE(kept) << "no values file with eq.b1.gain 80 under "
                      << stateDir_.path().toStdString();

    // The same processor with a state of its own: nothing the first panel wrote is left in it.
    processor = std::make_unique<uhid::VirtualProcessor>(ProcessorIdentity(Kind::Gadget, 1));
    if (presentAtStart) {
        ASSERT_TRUE(processor->Plug());
        ASSERT_TRUE(WaitUntil([&] { return NodeOf(processor->Identity().phys).has_value(); }));
        Start();
    } else {
        Start();
        TickWithout();
        ASSERT_TRUE(processor->Plug());
    }
    const size_t keptBefore = KeptBack().size();
    ASSERT_TRUE(TakesWholeState(*processor));
    EXPECT_EQ(KeptBack().size(), keptBefore) << "a box the identification would have shown";
    ExpectWholeStateOnce(*processor);
    EXPECT_FALSE(window->isVisible());
    for (const auto& [address, value] : expected) {
        EXPECT_EQ(processor->Processor().Register(address), value) << "register " << address;
    }
    for (const auto& [name, value] : set) {
        EXPECT_EQ(velmora::StateValue(window->CurrentState(), *velmora::FindEntry(name)), value)
            << name;
    }
    EXPECT_EQ(window->Bank().current, kPreset);
    Stop();
    ExpectNoBox();
}

INSTANTIATE_TEST_SUITE_P(Kernel, KernelBackgroundRestart, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "ProcessorThereAtStart"
                                                           : "ProcessorPluggedAfterStart");
                         });

}  // namespace
}  // namespace velmora_kernel
