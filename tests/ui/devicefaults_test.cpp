// Device faults through the whole window: the processor vanishes with a write or a read under way,
// answers slowly, falls silent, floods the reader, refuses one write of a tick, comes and goes in
// quick succession, or has its reader's queue overflow. Each time the window survives, Connected
// and ChipId end where the device link puts them, and the processor's return brings the live loop
// back.
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "ctl/ctl.h"
#include "ineqdlg.h"
#include "livetest.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kIdentified = "Device: VLM1,FW:1.2.3";

// Sits between the window's link and the simulated bus, for the faults that the device cannot make
// by itself: a write that fails at a chosen position, and a gate that holds the reader before its
// next read, as a reader thread that falls behind would be.
class FaultBus : public hid::Bus {
  public:
    explicit FaultBus(hid::Bus& inner) : inner_(inner) {}

    std::vector<std::string> Enumerate() override { return inner_.Enumerate(); }
    int NotificationFd() override { return inner_.NotificationFd(); }
    std::vector<hid::DeviceEvent> TakeEvents() override { return inner_.TakeEvents(); }
    std::string LockPathFor(const std::string& path) override { return inner_.LockPathFor(path); }

    std::shared_ptr<hid::Handle> Open(const std::string& path, hid::Access access) override {
        std::shared_ptr<hid::Handle> handle = inner_.Open(path, access);
        if (!handle) return nullptr;
        return std::make_shared<FaultHandle>(std::move(handle), state_);
    }

    // The write `n` writes from now (0: the next one) fails without reaching the device.
    void FailWrite(int n) {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->writesBeforeFailure = n;
    }

    // The next write of a report to this address fails without reaching the device.
    void FailWriteTo(uint32_t address) {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->failAddress = address;
    }

    void SetReadGate(bool open) {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->gateClosed = !open;
        state_->cv.notify_all();
    }

    // True once a reader waits at the closed gate.
    bool WaitUntilReaderHeld() {
        std::unique_lock<std::mutex> lock(state_->mutex);
        return state_->cv.wait_for(lock, 10s, [this] { return state_->held > 0; });
    }

    // Read calls begun: once the reader has begun the read after a transfer, it has sorted it.
    int ReadsBegun() const {
        std::lock_guard<std::mutex> lock(state_->mutex);
        return state_->begun;
    }

    bool WaitUntilReadsBegun(int count) {
        std::unique_lock<std::mutex> lock(state_->mutex);
        return state_->cv.wait_for(lock, 10s, [&] { return state_->begun >= count; });
    }

    // Reads that handed the reader a transfer.
    int ReadsDone() const {
        std::lock_guard<std::mutex> lock(state_->mutex);
        return state_->reads;
    }

    // Writes begun, also those on an interface that has gone.
    int WritesTried() const {
        std::lock_guard<std::mutex> lock(state_->mutex);
        return state_->writes;
    }

  private:
    struct State {
        mutable std::mutex mutex;
        std::condition_variable cv;
        bool gateClosed = false;
        int held = 0;
        int begun = 0;
        int writesBeforeFailure = -1;
        std::optional<uint32_t> failAddress;
        int reads = 0;
        int writes = 0;
    };

    class FaultHandle : public hid::Handle {
      public:
        FaultHandle(std::shared_ptr<hid::Handle> inner, std::shared_ptr<State> state)
            : inner_(std::move(inner)), state_(std::move(state)) {}

        bool GetAttributes(hid::Attributes& out) override { return inner_->GetAttributes(out); }

        hid::IoStatus Read(uint8_t* buffer, size_t capacity, size_t& transferred) override {
            transferred = 0;
            {
                std::unique_lock<std::mutex> lock(state_->mutex);
                ++state_->begun;
                ++state_->held;
                state_->cv.notify_all();
                state_->cv.wait(lock, [this] { return !state_->gateClosed || cancelled_; });
                --state_->held;
                if (cancelled_) return hid::IoStatus::Cancelled;
            }
            const hid::IoStatus status = inner_->Read(buffer, capacity, transferred);
            if (status == hid::IoStatus::Ok) {
                std::lock_guard<std::mutex> lock(state_->mutex);
                ++state_->reads;
            }
            return status;
        }

        hid::IoStatus Write(const uint8_t* buffer, size_t length, size_t& transferred) override {
            bool fail = false;
            {
                std::lock_guard<std::mutex> lock(state_->mutex);
                ++state_->writes;
                fail = state_->writesBeforeFailure == 0;
                if (state_->writesBeforeFailure >= 0) --state_->writesBeforeFailure;
                if (state_->failAddress && length == usb::kReportSize &&
                    usb::DecodeReport(buffer).address == *state_->failAddress) {
                    fail = true;
                    state_->failAddress.reset();
                }
            }
            if (fail) {
                transferred = 0;
                return hid::IoStatus::Failed;
            }
            return inner_->Write(buffer, length, transferred);
        }

        void Cancel() override {
            {
                std::lock_guard<std::mutex> lock(state_->mutex);
                cancelled_ = true;
                state_->cv.notify_all();
            }
            inner_->Cancel();
        }

      private:
        std::shared_ptr<hid::Handle> inner_;
        std::shared_ptr<State> state_;
        bool cancelled_ = false;  // guarded by state_->mutex
    };

    hid::Bus& inner_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

std::vector<uint8_t> StatusReply(uint32_t index, uint32_t data) {
    const usb::ReportBytes bytes = usb::EncodeReport({kCmd | index, data});
    return {bytes.begin(), bytes.end()};
}

class DeviceFaultTest : public LiveLoopTest {
  protected:
    // The window on the fault bus with its timer killed, the canceller page shown (so that its
    // sliders have drawn) and the processor identified by a first tick.
    CVelmoraDlg& OpenIdentified() {
        EXPECT_TRUE(bus.Plug(kPath, processor));
        CVelmoraDlg& w = Open(&faults);
        w.KillTimer(1);
        SelectTab(1);
        Tick();
        SettlePushes();
        EXPECT_EQ(Text(1077), kIdentified);
        return w;
    }

    usb::UsbLink& Link() const { return *window->Link(); }

    // Another device comes or goes while another program holds the processor, so that the
    // identification it starts waits: the next tick identifies the processor again, whatever the
    // status words hold, and the connection stays as it was.
    void OtherDeviceEvent() {
        const int32_t connected = Link().Connected();
        const usb::DeviceLock other = usb::DeviceLock::Acquire(bus.LockPathFor(kPath));
        EXPECT_TRUE(other.Held());
        if (!bus.Unplug(kOther)) {
            ASSERT_TRUE(bus.Plug(kOther, sim::MakeMouse()));
        }
        Heard();
        EXPECT_EQ(Link().ChipId(), 0u);
        EXPECT_EQ(Link().Connected(), connected);
    }

    // Moves the canceller's low-pass slider while another program holds the processor: the write
    // waits for the next tick.
    void MoveLowPassForTheTick(int position) {
        const usb::DeviceLock other = usb::DeviceLock::Acquire(bus.LockPathFor(kPath));
        EXPECT_TRUE(other.Held());
        window->Page<CDFbc>()->GetTrackBar(1111)->SetPos(position);
        Heard();
    }

    // What `velmoractl status` says, run now on the simulated bus without waiting for the lock.
    struct CtlRun {
        int status = -1;
        std::string out, err;
    };
    CtlRun VelmoractlStatus() {
        std::istringstream in;
        std::ostringstream o, e;
        ctl::Environment env;
        env.bus = &bus;
        env.lockPatience = 0ms;
        CtlRun run;
        run.status = ctl::Run({"status"}, in, o, e, env);
        run.out = o.str();
        run.err = e.str();
        return run;
    }

    // The removal has reached the window: the next tick sends nothing and says so.
    void ExpectRemoved() {
        Settle();
        EXPECT_EQ(Link().Connected(), 0);
        EXPECT_EQ(Link().ChipId(), 0u);
        Tick();
        EXPECT_TRUE(TakeSent().empty());
        EXPECT_EQ(Text(1077), "NO Device");
    }

    // Plugs the processor back in if it is out, which identifies it at once (a device change
    // made while another program held it waits for the next tick); the identification fetches
    // all sixteen filter words, and the link holds no handle beyond its reader's and writer's.
    // The panel's whole state goes out again only to a processor new to the link: plugged in
    // since it was last identified.
    void ExpectLiveLoopRestored(bool processorIsNew) {
        Heard();
        TakeSent();
        if (!processor->Plugged()) {
            ASSERT_TRUE(bus.Plug(kPath, processor));
        }
        Heard();
        ASSERT_EQ(Link().Connected(), 1);
        if (Link().ChipId() == 0) Tick();
        EXPECT_EQ(TakeSent(),
                  processorIsNew ? Concat(Identification(), WholeState()) : Identification());
        EXPECT_EQ(Text(1077), kIdentified);
        for (int j = 8; j <= 23; ++j) {
            EXPECT_EQ(static_cast<uint32_t>(Link().StatusWord(j)), processor->StatusWord(j)) << j;
        }
        EXPECT_EQ(processor->OpenHandles(), 2);
    }

    static constexpr const char* kOther = "/sim/hidraw7";
    FaultBus faults{bus};
};

// The write of command 7 is never taken: the tick waits out its second and leaves the write under
// way; the removal ends it, and the return starts afresh without a stale "write busy".
TEST_F(DeviceFaultTest, UnplugWithAWritePending) {
    OpenIdentified();
    processor->SetWriteHangs(true);
    Tick();
    EXPECT_EQ(Link().WriteBusy(), 1);
    EXPECT_TRUE(TakeSent().empty());

    ASSERT_TRUE(bus.Unplug(kPath));
    ExpectRemoved();
    processor->SetWriteHangs(false);
    ExpectLiveLoopRestored(true);
    EXPECT_TRUE(boxes.empty());
}

// Pulled while an identification tick waits for the answers to command 0, which the processor
// holds back past the wait: the tick ends as the window takes the removal, without waiting that
// wait out, and nothing more goes to the device that has gone.
TEST_F(DeviceFaultTest, UnplugWhileATickWaitsEndsTheTick) {
    OpenIdentified();
    OtherDeviceEvent();  // the next tick identifies, then sends the whole state
    processor->SetAnswerDelay(5s);
    StartTick();
    ASSERT_TRUE(window->TickRunning());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !processor->Received().empty(); }, 10000));
    ASSERT_TRUE(bus.Unplug(kPath));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Link().Connected() == 0; }, 10000));
    EXPECT_FALSE(window->TickRunning());
    EXPECT_EQ(Text(1077), "NO Device");
    EXPECT_EQ(TakeSent(), (std::vector<Sent>{{kCmd | 0, 0}}));

    ExpectRemoved();
    processor->SetAnswerDelay(0us);
    ExpectLiveLoopRestored(true);
    EXPECT_TRUE(boxes.empty());
}

// A processor that takes 50 ms over each answer: the window's event loop turns while every report
// of the tick waits, and the tick still sends what it always did.
TEST_F(DeviceFaultTest, SlowProcessorNeverHoldsTheEventLoop) {
    OpenIdentified();
    // Long enough for a loaded machine to turn the loop at least once in each wait.
    processor->SetAnswerDelay(50ms);
    processor->SetStatusWord(7, 0x00FFFF00u);  // command 7 and all sixteen filter words
    std::set<size_t> receivedWhileWaiting;
    QTimer probe;
    probe.setInterval(0);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (window->TickRunning()) receivedWhileWaiting.insert(processor->Received().size());
    });
    probe.start();
    Tick();
    probe.stop();
    std::vector<Sent> expected = {{kCmd | 7, 0}};
    for (uint32_t j = 8; j <= 23; ++j) expected.push_back({kCmd | j, 0});
    EXPECT_EQ(TakeSent(), expected);
    for (size_t n = 1; n <= expected.size(); ++n) EXPECT_EQ(receivedWhileWaiting.count(n), 1u) << n;
    EXPECT_TRUE(boxes.empty());
}

// Each unanswered report ends after its wait and the tick goes on with the next one; the window
// handles its messages while the tick waits. A silent identification leaves ChipId at 0. A write
// that was never answered goes out again with each tick until the processor answers it.
TEST_F(DeviceFaultTest, ProcessorThatStopsAnswering) {
    CVelmoraDlg& w = OpenIdentified();
    processor->SetNoAnswer(true);
    w.Page<CDFbc>()->GetTrackBar(1111)->SetPos(9000);
    Heard();
    EXPECT_EQ(TakeSent(), (std::vector<Sent>{{517, (9000u << 16) | 20}}));

    bool ranInTheTick = false;
    QTimer::singleShot(0, window.get(), [&] { ranInTheTick = w.TickRunning(); });
    StartTick();
    WaitIdle();
    EXPECT_TRUE(ranInTheTick);
    EXPECT_EQ(TakeSent(), (std::vector<Sent>{{kCmd | 7, 0}, {517, (9000u << 16) | 20}}));
    EXPECT_EQ(Text(1077), kIdentified);  // silence alone is no device change

    OtherDeviceEvent();
    Tick();
    const Sent lowPass{517, (9000u << 16) | 20};
    EXPECT_EQ(TakeSent(), (std::vector<Sent>{{kCmd | 0, 0}, {kCmd | 1, 0}, lowPass}));
    EXPECT_EQ(Link().ChipId(), 0u);
    EXPECT_EQ(Link().Connected(), 1);
    EXPECT_EQ(Text(1077), "NO Device");
    EXPECT_TRUE(boxes.empty());

    processor->SetNoAnswer(false);
    Tick();
    EXPECT_EQ(TakeSent(), Concat(Identification(), {lowPass}));
    EXPECT_EQ(processor->Band(), (9000u << 16) | 20);
    Tick();
    EXPECT_EQ(TakeSent(), (std::vector<Sent>{{kCmd | 7, 0}}));  // answered: not again
    OtherDeviceEvent();
    ExpectLiveLoopRestored(false);
}

// Random transfers of random lengths whenever the reader finds no answer due, while ticks run:
// the answers still get through, so no report waits out its second and no write is left busy.
// Whatever the flood stored is replaced after the next device change.
TEST_F(DeviceFaultTest, FloodOfRandomInputWhileTicksRun) {
    OpenIdentified();
    trace::SetSink([](const trace::Line&) {});  // millions of lines would only fill memory
    processor->SetAnswerDelay(2ms);  // so that the flood runs between each report and its answers
    processor->SetFlood(true, 2024);
    const int readsBefore = faults.ReadsDone();
    size_t reports = 0;
    for (int i = 0; i < 20; ++i) {
        Tick();
        const std::vector<Sent> sent = TakeSent();
        ASSERT_FALSE(sent.empty());
        reports += sent.size();
        for (const Sent& s : sent) {
            const uint32_t code = s.address & ~kCmd;
            EXPECT_TRUE(s.address & kCmd) << s;
            EXPECT_TRUE(code == 0 || code == 1 || code == 7 || (code >= 8 && code <= 23)) << s;
        }
    }
    processor->SetFlood(false);
    processor->SetAnswerDelay(0us);
    ASSERT_TRUE(processor->WaitUntilDrained());
    EXPECT_GT(static_cast<size_t>(faults.ReadsDone() - readsBefore), 4 * reports);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(Link().WriteBusy(), 0);

    OtherDeviceEvent();
    ExpectLiveLoopRestored(false);
}

// One write of a tick fails at the device: no message, the tick goes on with the next report, and
// what it would have fetched keeps its old value. A lost fetch is not asked again (the change
// mask was taken), but a lost register write goes out again with the next tick.
TEST_F(DeviceFaultTest, WriteThatFailsInTheMiddleOfATick) {
    OpenIdentified();
    struct Case {
        const char* name;
        bool identify;  // a device change first, so that the tick identifies
        uint32_t mask;  // change mask that the processor reports to command 7
        int lowPass;    // moved before the tick when not 0
        int failAt;     // which write of the tick fails
        std::vector<Sent> sent;
        const char* status;
        std::vector<Sent> nextTick;
    };
    const Case cases[] = {
        {"fetch of word 9",
         false,
         (1u << 8) | (1u << 9) | (1u << 10),
         0,
         2,
         {{kCmd | 7, 0}, {kCmd | 8, 0}, {kCmd | 10, 0}},
         kIdentified,
         {{kCmd | 7, 0}}},
        {"low-pass write",
         false,
         0,
         8000,
         1,
         {{kCmd | 7, 0}},
         kIdentified,
         {{kCmd | 7, 0}, {517, (8000u << 16) | 20}}},
        {"command 0", true, 0, 0, 0, {{kCmd | 1, 0}}, "NO Device", Identification()},
    };
    uint32_t fresh = (40u << 16) | 1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.identify) OtherDeviceEvent();
        for (int j = 8; j <= 23; ++j) processor->SetStatusWord(j, ++fresh);
        processor->SetStatusWord(7, c.mask);
        if (c.lowPass != 0) MoveLowPassForTheTick(c.lowPass);
        const uint32_t bandBefore = processor->Band();
        std::array<int32_t, usb::kStatusWords> before{};
        for (size_t j = 0; j < before.size(); ++j) before[j] = Link().StatusWord(j);

        faults.FailWrite(c.failAt);
        Tick();
        EXPECT_EQ(TakeSent(), c.sent);
        EXPECT_EQ(Text(1077), c.status);
        for (int j = 8; j <= 23; ++j) {
            const bool fetched =
                std::find(c.sent.begin(), c.sent.end(), Sent{kCmd | static_cast<uint32_t>(j), 0}) !=
                c.sent.end();
            const auto word = static_cast<uint32_t>(Link().StatusWord(j));
            EXPECT_EQ(word, fetched ? processor->StatusWord(j) : static_cast<uint32_t>(before[j]))
                << j;
        }
        EXPECT_EQ(static_cast<uint32_t>(Link().StatusWord(7)) & 0x00FFFF00u, 0u);
        EXPECT_EQ(processor->Band(), bandBefore);
        EXPECT_EQ(Link().WriteBusy(), 0);
        EXPECT_EQ(Link().Connected(), 1);
        EXPECT_TRUE(boxes.empty());

        Tick();
        EXPECT_EQ(TakeSent(), c.nextTick);
        EXPECT_EQ(Text(1077), kIdentified);
    }
    OtherDeviceEvent();
    ExpectLiveLoopRestored(false);
}

// Unplugs and plugs from another thread while the window's own timer ticks in its event loop. An
// arrival that finds the processor gone again shows the arrival's box, and a send on an interface
// that has gone waits out its second; in the end the last arrival holds the connection.
TEST_F(DeviceFaultTest, PlugAndUnplugInQuickSuccessionWhileTicksRun) {
    OpenIdentified();
    // Without a chip identifier a tick sends two reports, and a tick that meets a vanished
    // interface waits out a second for each report it has left.
    processor->SetStatusWord(0, 0);
    window->SetTimer(1, 300);
    const int writesBefore = faults.WritesTried();
    std::atomic<bool> done{false};
    std::thread storm([&] {
        uint64_t seed = 11;
        // A few ticks' worth, and on until a tick has sent during the storm.
        for (int i = 0; i < 3000 && (i < 200 || faults.WritesTried() == writesBefore); ++i) {
            bus.Unplug(kPath);
            std::this_thread::sleep_for(std::chrono::microseconds(sim::NextRandom(seed) % 2000));
            bus.Plug(kPath, processor);
            std::this_thread::sleep_for(std::chrono::microseconds(sim::NextRandom(seed) % 4000));
        }
        done.store(true, std::memory_order_release);
    });
    for (int i = 0; i < 3000 && !done.load(std::memory_order_acquire); ++i) QTest::qWait(10);
    storm.join();
    window->KillTimer(1);
    Settle();

    EXPECT_GT(faults.WritesTried(), writesBefore);
    for (const dlg::MessageBoxRequest& box : boxes) {
        EXPECT_TRUE(box.text == "Can not Open device!!!" || box.text == "Write Error" ||
                    box.text == "write busy")
            << box.text.toStdString();
    }
    ASSERT_TRUE(processor->Plugged());
    EXPECT_EQ(Link().Connected(), 1);
    processor->SetStatusWord(0, config.chipId);
    OtherDeviceEvent();
    ExpectLiveLoopRestored(true);  // not identified since its last arrival
}

// hidraw keeps at most 63 unread reports for each open file and drops what arrives while they
// wait. A reader held back while junk piles up loses the answers of the tick in that time; once it
// catches up, it reads the 63 kept, stores none of them (no report of its own is out by then), and
// the next tick identifies the processor again.
TEST_F(DeviceFaultTest, ReaderWhoseQueueFills) {
    OpenIdentified();
    faults.SetReadGate(false);
    processor->InjectInput(StatusReply(31, 0xFFFF0000u));  // ends the read under way
    ASSERT_TRUE(faults.WaitUntilReaderHeld());
    for (uint32_t i = 0; i < 1000; ++i) processor->InjectInput(StatusReply(31, i));

    OtherDeviceEvent();
    Tick();
    EXPECT_EQ(TakeSent(), (std::vector<Sent>{{kCmd | 0, 0}, {kCmd | 1, 0}}));
    EXPECT_EQ(Text(1077), "NO Device");

    const int readsBefore = faults.ReadsDone();
    const int begunBefore = faults.ReadsBegun();
    faults.SetReadGate(true);
    ASSERT_TRUE(processor->WaitUntilDrained());
    // The 63 kept reports, each followed by the next read once it has been sorted.
    ASSERT_TRUE(faults.WaitUntilReadsBegun(begunBefore + 63));
    EXPECT_EQ(faults.ReadsDone() - readsBefore, 63);
    EXPECT_EQ(Link().StatusWord(31), 0);
    EXPECT_EQ(Link().ChipId(), 0u);  // the dropped answers never come
    EXPECT_TRUE(boxes.empty());
    ExpectLiveLoopRestored(false);
}

// A write stuck in the kernel: the tick waits out its second for it, and the next report is refused
// with one "write busy" box that ends the tick; later ticks while it stays stuck end without a box
// of their own.
TEST_F(DeviceFaultTest, StuckWriteShowsOneBoxWhileItStaysStuck) {
    CVelmoraDlg& w = OpenIdentified();
    qobject_cast<QPushButton*>(w.GetDlgItem(1027))->click();  // DownLoad: the whole state is due
    processor->SetWriteHangs(true);
    Heard();  // the exchange DownLoad starts
    EXPECT_EQ(Link().WriteBusy(), 1);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "write busy");
    Tick();
    Tick();
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(TakeSent().empty());

    ASSERT_TRUE(bus.Unplug(kPath));
    ExpectRemoved();
    processor->SetWriteHangs(false);
    ExpectLiveLoopRestored(true);
    EXPECT_EQ(boxes.size(), 1u);
}

// Each kind of write meets each fault once; then the processor is reachable again. Its register
// file holds every change, a clean or a store was carried out exactly once (a second clean would
// clear the filters found meanwhile), the user heard once of a request whose fate is unknown, and
// the whole state after DownLoad arrived whole.
TEST_F(DeviceFaultTest, EveryWriteArrivesOnceWhateverTheFault) {
    CVelmoraDlg& w = OpenIdentified();
    enum class Fault { Refused, Unanswered, LateAnswer, Unplug };
    enum class Kind { Register, Clean, Store, DownLoad };
    const std::pair<Fault, const char*> faultNames[] = {{Fault::Refused, "refused"},
                                                        {Fault::Unanswered, "unanswered"},
                                                        {Fault::LateAnswer, "late answer"},
                                                        {Fault::Unplug, "unplug"}};
    const std::pair<Kind, const char*> kindNames[] = {{Kind::Register, "register write"},
                                                      {Kind::Clean, "clean"},
                                                      {Kind::Store, "store"},
                                                      {Kind::DownLoad, "DownLoad"}};
    auto click = [](QWidget* button) { qobject_cast<QPushButton*>(button)->click(); };
    int lowPass = 2000;
    for (const auto& [fault, faultName] : faultNames) {
        for (const auto& [kind, kindName] : kindNames) {
            SCOPED_TRACE(std::string(faultName) + " x " + kindName);
            const uint32_t address = kind == Kind::Clean   ? velmora::reg::kFbcClean
                                     : kind == Kind::Store ? velmora::reg::kEqStore
                                                           : velmora::reg::kFbcBand;
            const std::map<uint32_t, int> countsBefore = [&] {
                std::map<uint32_t, int> counts;
                for (const auto& [a, v] : processor->Registers())
                    counts[a] = processor->WriteCount(a);
                return counts;
            }();
            const size_t boxesBefore = boxes.size();

            if (fault == Fault::Unplug) {
                ASSERT_TRUE(bus.Unplug(kPath));
                Settle();
            } else if (fault == Fault::Refused) {
                faults.FailWriteTo(address);
            } else {
                processor->SetSlowRegister(
                    address, fault == Fault::LateAnswer ? std::optional(1500ms) : std::nullopt);
            }
            switch (kind) {
                case Kind::Register:
                    w.Page<CDFbc>()->GetTrackBar(1111)->SetPos(lowPass += 500);
                    break;
                case Kind::Clean:
                    click(w.Page<CDFbc>()->GetDlgItem(1146));
                    break;
                case Kind::Store:
                    click(w.Page<CInEQDlg>()->GetDlgItem(CInEQDlg::kStore));
                    break;
                case Kind::DownLoad:
                    click(w.GetDlgItem(1027));
                    break;
            }
            Settle();
            Tick();

            processor->SetSlowRegister(0, std::nullopt);
            if (!processor->Plugged()) {
                ASSERT_TRUE(bus.Plug(kPath, processor));
                Settle();
            }
            for (int i = 0; i < velmora::kEqBands + 1; ++i) Tick();
            Settle();
            TakeSent();

            const auto carried = [&](uint32_t a) {
                const auto it = countsBefore.find(a);
                return processor->WriteCount(a) - (it == countsBefore.end() ? 0 : it->second);
            };
            const velmora::PanelState state = w.CurrentState();
            velmora::LastHandled primed = velmora::Primed(state);
            velmora::Writes whole;
            for (int run = 0; run < velmora::kEqBands; ++run) {
                for (const velmora::Write& x : velmora::PushChanges(state, primed))
                    if (!x.command) whole.push_back(x);
            }
            for (const velmora::Write& x : whole) {
                EXPECT_EQ(processor->Register(x.address), x.data) << x.address;
                // A processor plugged in again is new to the panel and gets the whole state too.
                if (kind == Kind::DownLoad || fault == Fault::Unplug) {
                    EXPECT_GE(carried(x.address), 1) << x.address;
                }
            }
            if (kind == Kind::Clean || kind == Kind::Store) {
                EXPECT_EQ(carried(address), 1);
            }
            const bool unknownFate = (kind == Kind::Clean || kind == Kind::Store) &&
                                     (fault == Fault::Unanswered || fault == Fault::LateAnswer);
            const auto told =
                std::count_if(boxes.begin() + static_cast<std::ptrdiff_t>(boxesBefore), boxes.end(),
                              [](const auto& b) { return b.text.contains("did not confirm"); });
            EXPECT_EQ(told, unknownFate ? 1 : 0);
        }
    }
}

// A box the link shows in the middle of a tick lends the processor to other programs while it
// waits for the user: velmoractl status gets it then, not "in use".
TEST_F(DeviceFaultTest, VelmoractlStatusGetsTheProcessorWhileABoxIsOpen) {
    OpenIdentified();
    MoveLowPassForTheTick(7000);
    processor->SetWriteHangs(true);  // the tick's first write sticks; its next report gets a box
    CtlRun ctl;
    dlg::SetMessageBoxHandler([&](const dlg::MessageBoxRequest& r) {
        boxes.push_back(r);
        processor->SetWriteHangs(false);  // only the panel's stuck write stays stuck
        ctl = VelmoractlStatus();
        return dlg::IDOK;
    });
    Tick();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "write busy");
    EXPECT_EQ(ctl.status, 0) << ctl.err;
    EXPECT_NE(ctl.out.find("chip 0x564C4D31"), std::string::npos) << ctl.out;

    TakeSent();  // velmoractl's reports
    ASSERT_TRUE(bus.Unplug(kPath));
    ExpectRemoved();
    ExpectLiveLoopRestored(true);
}

// A box of the window's own (the Save question) opened while a tick waits for slow answers does
// not keep the processor: the tick sends nothing more and lets it go as its report under way ends,
// velmoractl status gets it while the box is open, and the write the tick had left goes out once,
// after the box has closed.
TEST_F(DeviceFaultTest, VelmoractlStatusGetsTheProcessorWhileTheSaveQuestionIsOpen) {
    CVelmoraDlg& w = OpenIdentified();
    const uint32_t band = (6000u << 16) | 20;
    MoveLowPassForTheTick(6000);
    const int writesBefore = processor->WriteCount(velmora::reg::kFbcBand);
    processor->SetAnswerDelay(20ms);
    bool tickEnded = false;
    CtlRun ctl;
    dlg::SetMessageBoxHandler([&](const dlg::MessageBoxRequest& r) {
        boxes.push_back(r);
        // A real box serves the event loop while it waits for the user.
        tickEnded = QTest::qWaitFor([&] { return !w.TickRunning(); }, 5000);
        ctl = VelmoractlStatus();
        return static_cast<int>(dlg::IDCANCEL);
    });
    StartTick();
    ASSERT_TRUE(w.TickRunning());
    qobject_cast<QPushButton*>(w.GetDlgItem(1026))->click();  // Save
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Are you sure save to hard disk!");
    EXPECT_TRUE(tickEnded);
    EXPECT_EQ(ctl.status, 0) << ctl.err;
    EXPECT_NE(ctl.out.find("chip 0x564C4D31"), std::string::npos) << ctl.out;

    Heard();
    EXPECT_EQ(processor->Register(velmora::reg::kFbcBand), band);
    EXPECT_EQ(processor->WriteCount(velmora::reg::kFbcBand) - writesBefore, 1);
    Tick();
    EXPECT_EQ(processor->WriteCount(velmora::reg::kFbcBand) - writesBefore, 1);
    EXPECT_EQ(boxes.size(), 1u);
}

}  // namespace
