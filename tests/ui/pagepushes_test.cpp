// Every page's settings reach the simulated processor: what one tick sends when every page changed,
// a preset change, DownLoad, and the processor's register file after the whole state went out.
#include <QPushButton>
#include <algorithm>

#include "chorusdlg.h"
#include "core/presetbank.h"
#include "delaydlg.h"
#include "dmiscdlg.h"
#include "ineqdlg.h"
#include "livetest.h"
#include "noisegatedlg.h"
#include "reverbdlg.h"
#include "usb/devicelock.h"

namespace {

class PagePushTest : public LiveLoopTest {};

void Move(CVelmoraDlg& w, int tab, int slider, int position) {
    w.GetTabControl(1000)->Bar()->setCurrentIndex(tab);
    w.Page(tab)->GetTrackBar(slider)->SetPos(position);
    QTest::qWait(10);
}

TEST_F(PagePushTest, EveryPageChangedAtOnceGoesOutInTabOrder) {
    CVelmoraDlg& w = OpenLive();
    Tick();
    SettlePushes();
    {
        // Another program holds the processor while every page changes: the changes wait for it,
        // and the next tick carries them together.
        const usb::DeviceLock other = usb::DeviceLock::Acquire(bus.LockPathFor(kPath));
        ASSERT_TRUE(other.Held());
        Move(w, 1, 1111, 9000);  // canceller low-pass
        Move(w, 0, 1068, 96);    // B2's Q
        Move(w, 0, 1001, 150);   // B1's frequency: the first band changed goes first
        qobject_cast<QCheckBox*>(w.Page(0)->GetDlgItem(1107))->click();  // Bypass
        Move(w, 2, 1061, 99);                                            // gate threshold
        Move(w, 3, 1067, 55);                                            // reverb time
        Move(w, 4, 1047, 63);                                            // delay 1 repeats
        Move(w, 4, 1048, 31);                                            // delay 1 length
        Move(w, 5, 1038, 240);                                           // chorus speed
        Move(w, 6, 1078, 100);                                           // dry volume
        EXPECT_TRUE(TakeSent().empty());
    }
    Tick();
    const std::vector<Sent> expected = {
        {kCmd | 7, 0},
        {517, 9000u << 16 | 20},
        {515, 0x55555555},                   // the lock slider drew for the first time
        {130, 64u << 24 | 64u << 16 | 150},  // B1
        {141, 1},
        {65, 50u << 24 | 50u << 16 | 50u << 8 | 99},
        {192, 80u << 24 | 55u << 16 | 70u << 8},
        {kCmd | 5, 0},
        {256, 50u << 24 | 63u << 16},
        {257, 60u << 24 | 31u << 18},
        {kCmd | 5, 0},
        {321, 50u << 16 | 240u << 8 | 50},
        {384, 16u << 16 | 100u << 8 | 127},
        // The second changed band follows at once, in an exchange of its own.
        {131, 96u << 24 | 64u << 16 | 200},
    };
    EXPECT_EQ(TakeSent(), expected);
    Tick();
    EXPECT_EQ(TakeSent(), (std::vector<Sent>{{kCmd | 7, 0}}));
    EXPECT_TRUE(boxes.empty());
}

TEST_F(PagePushTest, PresetChangeSendsTheNewPresetAtOnce) {
    // Preset 3 differs from the defaults in its reverb section only.
    velmora::PresetBank bank;
    uint8_t* record = bank.Record(3);
    const std::array<uint8_t, 5> gate{0, 50, 50, 50, 10};
    const std::array<uint8_t, 6> reverb{1, 0, 1, 20, 30, 40};
    const std::array<uint8_t, 10> delay{0, 0, 50, 60, 25, 0, 0, 10, 0, 0};
    const std::array<uint8_t, 8> chorus{0, 0, 0, 0, 50, 50, 30, 50};
    const std::array<uint8_t, 3> misc{16, 127, 127};
    velmora::WritePresetSection(record, velmora::kNoiseGateSection, gate.data());
    velmora::WritePresetSection(record, velmora::kReverbSection, reverb.data());
    velmora::WritePresetSection(record, velmora::kDelaySection, delay.data());
    velmora::WritePresetSection(record, velmora::kChorusSection, chorus.data());
    velmora::WritePresetSection(record, velmora::kMiscSection, misc.data());
    const auto bytes = velmora::EncodeBankFile(bank);
    WriteFile("preset.dat", QByteArray(reinterpret_cast<const char*>(bytes.data()),
                                       static_cast<qsizetype>(bytes.size())));
    CVelmoraDlg& w = OpenLive();
    Tick();
    SettlePushes();

    auto* list = w.GetComboBox(1025);
    list->setCurrentIndex(3);
    emit list->activated(3);
    Heard();
    EXPECT_EQ(
        TakeSent(),
        (std::vector<Sent>{{192, 40u << 24 | 20u << 16 | 30u << 8 | 5}, {kCmd | 5, 0}, {32, 3}}));
    EXPECT_EQ(processor->Register(192), 40u << 24 | 20u << 16 | 30u << 8 | 5);
    EXPECT_EQ(processor->Register(32), 3u);
}

TEST_F(PagePushTest, DownLoadSendsTheWholeStateOnce) {
    CVelmoraDlg& w = OpenLive();
    Tick();
    SettlePushes();
    qobject_cast<QPushButton*>(w.GetDlgItem(1027))->click();
    Heard();
    // Every band, one exchange after another, without waiting for the ticks.
    const std::vector<Sent> sent = TakeSent();
    EXPECT_EQ(sent, WholeState());
    for (uint32_t band = 0; band < 12; ++band) {
        EXPECT_EQ(std::count_if(sent.begin(), sent.end(),
                                [&](const Sent& s) { return s.address == 128 + band; }),
                  1)
            << band;
    }
    Tick();
    EXPECT_EQ(TakeSent(), (std::vector<Sent>{{kCmd | 7, 0}}));

    // The register file holds the panel's whole state; no store and no clean went out.
    const auto registers = processor->Registers();
    EXPECT_EQ(registers.count(140), 0u);
    EXPECT_EQ(registers.count(516), 0u);
    EXPECT_EQ(registers.count(33), 0u);
    EXPECT_EQ(processor->Register(139), 64u << 24 | 64u << 16 | 16000);
    EXPECT_EQ(processor->Register(384), 16u << 16 | 127u << 8 | 127);
    EXPECT_EQ(processor->Register(32), 0u);
}

TEST_F(PagePushTest, WithoutADeviceDownLoadAndPushesSendNothing) {
    CVelmoraDlg& w = OpenLive(false);
    qobject_cast<QPushButton*>(w.GetDlgItem(1027))->click();
    Move(w, 3, 1067, 12);
    Tick();
    Tick();
    EXPECT_TRUE(TakeSent().empty());
    EXPECT_EQ(Text(1077), "NO Device");
}

}  // namespace

namespace {

// velmoractl holds the processor's lock while it talks to it: the panel's ticks wait and then send
// what changed in the meantime.
TEST_F(PagePushTest, TicksWaitWhileAnotherProgramHoldsTheLock) {
    CVelmoraDlg& w = OpenLive();
    Tick();
    SettlePushes();

    usb::DeviceLock other = usb::DeviceLock::Acquire(bus.LockPathFor(kPath));
    ASSERT_TRUE(other.Held());
    Move(w, 3, 1071, 33);  // reverb volume
    Tick();
    Tick();
    EXPECT_TRUE(TakeSent().empty());

    other.Release();
    Tick();
    EXPECT_EQ(
        TakeSent(),
        (std::vector<Sent>{{kCmd | 7, 0}, {192, 33u << 24 | 40u << 16 | 70u << 8}, {kCmd | 5, 0}}));
}

}  // namespace
