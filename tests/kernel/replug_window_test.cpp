// The main window hidden, as it runs in the background, with a chosen preset loaded, and a
// processor over USB pulled out and plugged into its port again: after each return the processor's
// registers hold that preset whole again. Also prints how long after udev's add event the preset's
// last write reached the processor, beside the time the identification and whole-state exchange
// itself took.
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
#include "core/presetbank.h"
#include "core/pushes.h"
#include "kerneltest.h"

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

// The registers that preset comes to, laid out by hand from the blocks above.
const std::map<uint32_t, uint32_t>& PresetRegisters() {
    static const std::map<uint32_t, uint32_t> registers = {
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

bool IsPresetRegister(uint32_t address) {
    return PresetRegisters().count(address) != 0;
}

// The window's last write of a preset register, and the moments of the answers it read to it
// (what it read after it and before its next report).
struct LastPresetWrite {
    std::vector<Noted>::const_iterator write;
    std::vector<Clock::time_point> answers;
};
std::optional<LastPresetWrite> FindLastPresetWrite(const std::vector<Noted>& notes) {
    const auto last = std::find_if(notes.rbegin(), notes.rend(), [](const Noted& n) {
        return n.kind == Noted::Written && IsPresetRegister(n.report.address);
    });
    if (last == notes.rend()) return std::nullopt;
    LastPresetWrite found{std::prev(last.base()), {}};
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

class KernelHiddenWindowUsb : public WindowTest {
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

    // Every register of the preset was written since the processor's record was last cleared,
    // and the register file holds it.
    static bool HoldsPreset(uhid::VirtualProcessor& processor) {
        const std::map<uint32_t, int> writes = WritesSinceCleared(processor);
        return std::all_of(PresetRegisters().begin(), PresetRegisters().end(), [&](const auto& r) {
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

    // The moments of the return just seen, from the window's notes and the processor's record.
    static std::optional<Return> Measure(const std::vector<Noted>& notes,
                                         uhid::VirtualProcessor& processor) {
        const auto arrival = std::find_if(notes.begin(), notes.end(),
                                          [](const Noted& n) { return n.kind == Noted::Arrival; });
        if (arrival == notes.end()) return std::nullopt;
        const auto first = std::find_if(arrival, notes.end(),
                                        [](const Noted& n) { return n.kind == Noted::Written; });
        const std::optional<LastPresetWrite> last = FindLastPresetWrite(notes);
        if (first == notes.end() || !last || last->answers.empty()) return std::nullopt;
        Clock::time_point arrived{};
        for (const sim::ReceivedReport& r : processor.Processor().Received()) {
            if (IsPresetRegister(r.address)) arrived = std::max(arrived, r.when);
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
                const auto last = FindLastPresetWrite(bus.notes->Copy());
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

}  // namespace
}  // namespace velmora_kernel
