#include <QTimer>
#include <chrono>
#include <functional>

#include "core/entrymap.h"
#include "livetest.h"
#include "usb/devicelock.h"

namespace {

// The window identifies the processor as it opens, without waiting for a tick (the test's timer
// is stopped), and brings it to the panel's state.
TEST_F(LiveLoopTest, OpeningIdentifiesThenPushesTheCancellerSettings) {
    OpenLive();
    EXPECT_TRUE(boxes.empty());
    Heard();
    const std::vector<Sent> sent = TakeSent();
    EXPECT_EQ(sent, Concat(Identification(), WholeState()));
    const std::vector<Sent> canceller(sent.begin() + 18, sent.begin() + 21);
    EXPECT_EQ(canceller, (std::vector<Sent>{{517, (20000u << 16) | 20},
                                            {514, 0x55555555},
                                            {515, 0}}));  // the lock slider has never drawn
    EXPECT_EQ(window->StatusText(), "Device: VLM1,FW:1.2.3");
    EXPECT_EQ(Text(1077), "Device: VLM1,FW:1.2.3");
    SettlePushes();

    // Shown for the first time, the lock slider draws and its entry becomes the unlock code,
    // which goes out at once.
    SelectTab(1);
    Heard();
    EXPECT_EQ(TakeSent(), (std::vector<Sent>{{515, 0x55555555}}));
    Tick();
    EXPECT_EQ(TakeSent(), (std::vector<Sent>{{kCmd | 7, 0}}));
    EXPECT_TRUE(boxes.empty());
}

TEST_F(LiveLoopTest, ChangeMaskFetchesFlaggedFilterWordsOnly) {
    OpenLive();
    Tick();
    SettlePushes();
    struct Case {
        uint32_t mask;
        std::vector<Sent> sent;
        uint32_t maskAfter;
    };
    const Case cases[] = {
        {(1u << 8) | (1u << 23), {{kCmd | 7, 0}, {kCmd | 8, 0}, {kCmd | 23, 0}}, 0},
        {1u << 5, {{kCmd | 7, 0}}, 1u << 5},
        {(1u << 12) | (1u << 24), {{kCmd | 7, 0}, {kCmd | 12, 0}}, 1u << 24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mask);
        processor->SetStatusWord(7, c.mask);
        Tick();
        EXPECT_EQ(TakeSent(), c.sent);
        EXPECT_EQ(static_cast<uint32_t>(window->Link()->StatusWord(7)), c.maskAfter);
    }
}

TEST_F(LiveLoopTest, WithoutAProcessorOneBoxIsShownAndALaterPlugIsTaken) {
    CVelmoraDlg& w = OpenLive(false);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Can not Open device!!!");
    EXPECT_EQ(boxes[0].type, dlg::MB_OK);
    EXPECT_EQ(Text(1077), "chipID:");
    Tick();
    EXPECT_EQ(Text(1077), "NO Device");
    Tick();
    EXPECT_EQ(w.StatusText(), "NO Device");

    // Plugged in later: taken and identified at once, without a box, and given the whole state.
    bus.Plug(kPath, processor);
    Heard();
    EXPECT_EQ(TakeSent(), Concat(Identification(), WholeState()));
    EXPECT_EQ(w.StatusText(), "Device: VLM1,FW:1.2.3");
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_EQ(processor->SuccessfulOpens(hid::Access::Read), 1);
}

TEST_F(LiveLoopTest, UnplugAndReplugOfTheSamePathReidentifies) {
    CVelmoraDlg& w = OpenLive();
    Tick();
    SettlePushes();
    SelectTab(1);  // the lock slider draws before the unplug
    Heard();
    TakeSent();

    ASSERT_TRUE(bus.Unplug(kPath));
    Settle();
    EXPECT_EQ(w.Link()->Connected(), 0);
    // A change made while disconnected goes nowhere now, but the processor gets it on its return.
    w.Page<CDFbc>()->GetTrackBar(1111)->SetPos(9000);
    Settle();
    Tick();
    EXPECT_EQ(Text(1077), "NO Device");
    EXPECT_TRUE(TakeSent().empty());

    // Its return identifies it and sends the whole state at once, without a tick.
    ASSERT_TRUE(bus.Plug(kPath, processor));
    Heard();
    EXPECT_EQ(w.Link()->Connected(), 1);
    const std::vector<Sent> sent = TakeSent();
    EXPECT_EQ(sent, Concat(Identification(), WholeState()));
    ASSERT_GT(sent.size(), 18u);
    EXPECT_EQ(sent[18], (Sent{517, (9000u << 16) | 20}));
    for (const Sent& s : sent) EXPECT_NE(s.address, 516u) << "no clean request";
    EXPECT_EQ(Text(1077), "Device: VLM1,FW:1.2.3");
    EXPECT_TRUE(boxes.empty());
}

// Another HID device coming or going (a mouse) sends the tick back to identification, as every
// device change does; but the processor is the one the panel has brought to its state already, so
// only what changed goes out after the identification, never the whole state again.
TEST_F(LiveLoopTest, AnotherDeviceReidentifiesWithoutSendingTheStateAgain) {
    CVelmoraDlg& w = OpenLive();
    SelectTab(1);  // the lock slider draws before
    Tick();
    SettlePushes();
    const int lowPass[] = {9000, 0, 8000};
    for (const int step : {0, 1, 2}) {
        SCOPED_TRACE(step);
        if (step == 1) {
            ASSERT_TRUE(bus.Unplug("/sim/hidraw7"));
        } else {
            ASSERT_TRUE(bus.PlugAt(0, step == 0 ? "/sim/hidraw7" : "/sim/hidraw8",
                                   step == 0 ? sim::MakeMouse() : sim::MakeKeyboard()));
        }
        if (lowPass[step] != 0) w.Page<CDFbc>()->GetTrackBar(1111)->SetPos(lowPass[step]);
        Heard();
        EXPECT_EQ(w.Link()->Connected(), 1);
        std::vector<Sent> expected = Identification();
        if (lowPass[step] != 0)
            expected.push_back({517, (static_cast<uint32_t>(lowPass[step]) << 16) | 20});
        EXPECT_EQ(TakeSent(), expected);
        EXPECT_EQ(Text(1077), "Device: VLM1,FW:1.2.3");
    }
    EXPECT_TRUE(boxes.empty());
}

// Another program (velmoractl) takes the lock and asks the processor for its identity and a filter
// word; every open file of the node reads the answers, the panel's too. The panel keeps none of
// them: it has no report out, so it still knows no chip identifier and identifies the processor
// itself once the lock is free.
TEST_F(LiveLoopTest, AnswersToAnotherProgramAreNotThePanels) {
    CVelmoraDlg& w = OpenLive();
    Tick();
    SettlePushes();
    processor->SetStatusWord(8, 40u << 16 | 1000);
    {
        const usb::DeviceLock other = usb::DeviceLock::Acquire(bus.LockPathFor(kPath));
        ASSERT_TRUE(other.Held());
        // The identification this device change starts waits for the lock.
        ASSERT_TRUE(bus.Plug("/sim/hidraw7", sim::MakeMouse()));
        Heard();
        ASSERT_EQ(w.Link()->ChipId(), 0u);
        const auto reader = bus.Open(kPath, hid::Access::Read);
        const auto writer = bus.Open(kPath, hid::Access::Write);
        ASSERT_TRUE(reader && writer);
        for (const uint32_t code : {0u, 8u}) {
            const usb::ReportBytes report = usb::EncodeReport({kCmd | code, 0});
            size_t n = 0;
            ASSERT_EQ(writer->Write(report.data(), report.size(), n), hid::IoStatus::Ok);
            for (int answer = 0; answer < 2; ++answer) {
                uint8_t buffer[hid::kMaxTransfer];
                ASSERT_EQ(reader->Read(buffer, sizeof buffer, n), hid::IoStatus::Ok);
            }
        }
        ASSERT_TRUE(processor->WaitUntilDrained());
        Tick();  // waits for the lock
        EXPECT_EQ(w.Link()->ChipId(), 0u);
        EXPECT_EQ(w.Link()->StatusWord(0), 0);
        EXPECT_EQ(w.Link()->StatusWord(8), 0);
    }
    TakeSent();
    Tick();
    EXPECT_EQ(TakeSent(), Identification());
    EXPECT_EQ(static_cast<uint32_t>(w.Link()->StatusWord(8)), 40u << 16 | 1000);
    EXPECT_TRUE(boxes.empty());
}

// The processor comes back under another lock file, as under another hidraw node when a mouse took
// its old one while it was out: the tick locks the new file, so a program holding that one keeps
// the tick waiting, and the mouse's lock is no business of the panel's.
TEST_F(LiveLoopTest, TheLockIsLookedUpAgainAfterAReplug) {
    CVelmoraDlg& w = OpenLive();
    Tick();
    SettlePushes();
    const std::string before = bus.LockPathFor(kPath);
    ASSERT_TRUE(bus.Unplug(kPath));
    Settle();
    ASSERT_TRUE(bus.Plug("/sim/hidraw7", sim::MakeMouse()));
    ASSERT_TRUE(bus.Plug(kPath, processor));
    Heard();
    ASSERT_EQ(w.Link()->Connected(), 1);
    EXPECT_EQ(TakeSent(), Concat(Identification(), WholeState()));
    const std::string after = bus.LockPathFor(kPath);
    ASSERT_NE(after, before);
    ASSERT_EQ(bus.LockPathFor("/sim/hidraw7"), before);
    {
        const usb::DeviceLock other = usb::DeviceLock::Acquire(after);
        ASSERT_TRUE(other.Held());
        Tick();
        EXPECT_TRUE(TakeSent().empty());
        EXPECT_FALSE(w.TickRunning());
    }
    {
        const usb::DeviceLock mouse = usb::DeviceLock::Acquire(before);
        ASSERT_TRUE(mouse.Held());
        Tick();
        const std::vector<Sent> sent = TakeSent();
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent[0], (Sent{kCmd | 7, 0}));
    }
    EXPECT_TRUE(boxes.empty());
}

// Changes made within one turn of the event loop are looked at together: a clean clicked twice, or
// a slider moved and back, sends nothing.
TEST_F(LiveLoopTest, CleanAndLockChangesMergeWithinATurn) {
    CVelmoraDlg& w = OpenLive();
    SelectTab(1);
    Tick();
    SettlePushes();
    CDFbc* page = w.Page<CDFbc>();
    auto* clean = qobject_cast<QPushButton*>(page->GetDlgItem(1146));

    clean->click();
    Heard();
    EXPECT_EQ(TakeSent(), (std::vector<Sent>{{516, 0xA5A5A5A5}}));
    clean->click();
    clean->click();
    Heard();
    Tick();
    EXPECT_EQ(TakeSent(), (std::vector<Sent>{{kCmd | 7, 0}}));

    auto* lock = page->GetTrackBar(1114);
    for (int pos : {2, 0}) lock->SetPos(pos);
    Heard();
    Tick();
    EXPECT_EQ(TakeSent(), (std::vector<Sent>{{kCmd | 7, 0}}));
    lock->SetPos(1);
    Heard();
    EXPECT_EQ(page->GetDlgItemText(1113), "Active lock");
    EXPECT_EQ(TakeSent(), (std::vector<Sent>{{515, 0xA5A5A5A5}}));

    // Bypass off, then the low-pass corner alone: both frequencies go in one register.
    qobject_cast<QCheckBox*>(page->GetDlgItem(1108))->click();
    Heard();
    EXPECT_EQ(TakeSent(), (std::vector<Sent>{{514, 0xA5A5A5A5}}));
    page->GetTrackBar(1111)->SetPos(8000);
    Heard();
    EXPECT_EQ(page->GetDlgItemText(1109), "LPF: 8000HZ");
    EXPECT_EQ(TakeSent(), (std::vector<Sent>{{517, (8000u << 16) | 20}}));
    // Loading a preset changes none of it.
    w.Session().Discard();
    Heard();
    Tick();
    EXPECT_EQ(TakeSent(), (std::vector<Sent>{{kCmd | 7, 0}}));
    EXPECT_EQ(page->GetTrackBar(1114)->GetPos(), 1);
    EXPECT_EQ(page->IsDlgButtonChecked(1108), 0);
}

TEST_F(LiveLoopTest, FilterLabelsShowFrequencyAndDepth) {
    CVelmoraDlg& w = OpenLive();
    struct Case {
        int word;
        uint32_t value;
        const char* text;
    };
    const Case cases[] = {
        {10, (52u << 16) | 1000, "3:1000HZ->-12dB"},
        {8, (0xFFu << 24) | (52u << 16) | 1000, "1:1000HZ->-12dB"},  // bits 31..24 unused
        {23, (0u << 16) | 20000, "16:20000HZ->-64dB"},
        {9, (63u << 16) | 20, "2:20HZ->-1dB"},
        {11, (10u << 16) | 19, "."},
        {12, (10u << 16) | 20001, "."},
        {13, (64u << 16) | 1000, "."},
        {14, 0, "."},
    };
    Heard();
    for (const auto& c : cases) processor->SetStatusWord(c.word, c.value);
    processor->SetStatusWord(7, 0x00FFFF00u);  // all sixteen changed
    Tick();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(w.Page<CDFbc>()->GetDlgItemText(1148 + c.word - 8), c.text);
    }
}

TEST_F(LiveLoopTest, StatusTextFormats) {
    const struct {
        uint32_t chip, fw;
        const char* text;
    } cases[] = {
        {0x41424344, 0x123, "Device: ABCD,FW:1.2.3"},
        {0x41424344, 0xABC, "Device: ABCD,FW:10.11.12"},
        {0x41424344, 0xF000, "Device: ABCD,FW:0.0.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        config.chipId = c.chip;
        config.firmwareVersion = c.fw;
        processor = std::make_shared<sim::SimProcessor>(config);
        bus.Unplug(kPath);
        OpenLive();
        Tick();
        EXPECT_EQ(Text(1077), c.text);
        window.reset();
        Settle();
    }
}

// A change goes to the processor as it is made, not at the next tick: the test's poll timer is
// stopped, and no tick's command 7 comes before the writes. Each way a value changes: a control of
// a page, a script setting an entry, DownLoad.
TEST_F(LiveLoopTest, EditsAreHeardWithoutATick) {
    CVelmoraDlg& w = OpenLive();
    SelectTab(1);
    Heard();
    Tick();
    SettlePushes();
    CDFbc* page = w.Page<CDFbc>();
    struct Case {
        const char* name;
        std::function<void()> change;
        std::function<std::vector<Sent>()> expected;  // asked after the change
    };
    const Case cases[] = {
        {"slider step", [&] { page->GetTrackBar(1111)->SetPos(9000); },
         [] {
             return std::vector<Sent>{{517, (9000u << 16) | 20}};
         }},
        {"check box", [&] { qobject_cast<QCheckBox*>(page->GetDlgItem(1108))->click(); },
         [] {
             return std::vector<Sent>{{514, 0xA5A5A5A5}};
         }},
        {"script",
         [&] {
             w.Page(2)->SetEntry(4, 99);  // the gate's threshold
             w.Driver().SendEditsSoon();
         },
         [] {
             return std::vector<Sent>{{65, 50u << 24 | 50u << 16 | 50u << 8 | 99}};
         }},
        {"DownLoad", [&] { qobject_cast<QPushButton*>(w.GetDlgItem(1027))->click(); },
         [&] { return WholeState(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        Heard();
        EXPECT_EQ(TakeSent(), c.expected());
    }
    EXPECT_TRUE(boxes.empty());
}

// Steps made while an exchange waits for slow answers are not queued: one exchange follows as it
// ends, with the newest value.
TEST_F(LiveLoopTest, StepsDuringAnExchangeFollowAsOneWithTheNewestValue) {
    CVelmoraDlg& w = OpenLive();
    SelectTab(1);
    Heard();
    Tick();
    SettlePushes();
    processor->SetAnswerDelay(std::chrono::milliseconds(500));
    auto* lowPass = w.Page<CDFbc>()->GetTrackBar(1111);
    lowPass->SetPos(5000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !processor->Received().empty(); }, 5000));
    for (const int position : {6000, 7000, 8000}) {
        lowPass->SetPos(position);
        Settle(10);
    }
    ASSERT_TRUE(w.TickRunning());  // the steps came while the first write waited
    Heard();
    EXPECT_EQ(TakeSent(),
              (std::vector<Sent>{{517, (5000u << 16) | 20}, {517, (8000u << 16) | 20}}));
    EXPECT_EQ(processor->Band(), (8000u << 16) | 20);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(LiveLoopTest, DeviceEventsWaitWhileABoxIsOpen) {
    CVelmoraDlg& w = OpenLive();
    Heard();
    TakeSent();
    int depth = 0, maxDepth = 0;
    std::vector<std::string> shown;
    dlg::SetMessageBoxHandler([&](const dlg::MessageBoxRequest& r) {
        shown.push_back(r.text.toStdString());
        maxDepth = std::max(maxDepth, ++depth);
        if (shown.size() == 1) {
            // While the first box is open, the processor goes and comes back again, and ticks are
            // due: none of it may run inside the box.
            bus.Unplug(kPath);
            bus.Plug(kPath, processor);
            w.SetTimer(1, 1);
            Settle(50);
            w.KillTimer(1);
        }
        --depth;
        return static_cast<int>(dlg::IDOK);
    });
    // A return that cannot be taken shows "Can not Open device!!!".
    processor->SetAttributesFail(true);
    bus.Unplug(kPath);
    bus.Plug(kPath, processor);
    Settle();  // ends while the first box is still open
    // The second return's box, however long a loaded machine takes to deliver it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown.size() >= 2; }, 5000));
    Settle();
    EXPECT_EQ(maxDepth, 1);
    ASSERT_EQ(shown.size(), 2u);  // the second return, after the first box closed
    EXPECT_EQ(shown[0], "Can not Open device!!!");
    EXPECT_EQ(shown[1], "Can not Open device!!!");
    EXPECT_TRUE(processor->Received().empty());

    processor->SetAttributesFail(false);
    bus.Unplug(kPath);
    bus.Plug(kPath, processor);
    Settle();
    Tick();
    EXPECT_EQ(Text(1077), "Device: VLM1,FW:1.2.3");
}

}  // namespace

// The equaliser and the canceller belong to no preset: what the user set on the processor is
// kept for it and is what a new start sends it, not the pages' defaults.
TEST_F(LiveLoopTest, EqualiserAndCancellerValuesComeBackAfterARestart) {
    const velmora::EntryRef gain = *velmora::FindEntry("eq.b1.gain");
    const velmora::EntryRef lpf = *velmora::FindEntry("fbc.lpf");
    {
        CVelmoraDlg& w = OpenLive();
        Tick();
        // The lock and bypass as device codes, as they come back.
        w.Session().SetEntries({{gain, 80},
                                {lpf, 8000},
                                {*velmora::FindEntry("fbc.lock"), 1},
                                {*velmora::FindEntry("fbc.bypass"), 1}});
        Heard();
        EXPECT_FALSE(w.HasUnsavedEdits());
        Settle(400);  // kept at most a few times a second
    }
    const std::map<uint32_t, uint32_t> set = processor->Registers();
    window.reset();
    // Another processor of the same kind, fresh from the factory, in the same port.
    ASSERT_TRUE(bus.Unplug(kPath));
    processor = std::make_shared<sim::SimProcessor>();
    CVelmoraDlg& again = OpenLive();
    EXPECT_EQ(velmora::StateValue(again.Session().State(), gain), 80);
    EXPECT_EQ(velmora::StateValue(again.Session().State(), lpf), 8000);
    Tick();
    EXPECT_EQ(processor->Registers(), set);
}
