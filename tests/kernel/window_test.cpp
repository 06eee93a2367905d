// The real main window on the guest's hidraw bus, offscreen: its own tick, its own device-change
// handling from the udev monitor, and a processor made through uhid or as a USB gadget.
#include "../ui/uitest.h"
#include "dfbc.h"
#include "kerneltest.h"

namespace velmora_kernel {
namespace {

constexpr int kStatusLine = 1077;

class KernelWindowTest : public WindowTest, public ::testing::WithParamInterface<Kind> {
  protected:
    bool StatusBecomes(const QString& text) {
        return QTest::qWaitFor([&] { return Text(kStatusLine) == text; }, 30000);
    }
};

class KernelWindowUsb : public WindowTest {
  protected:
    static constexpr int kCleanButton = 1146;
    static constexpr int kLowPassSlider = 1111;

    bool StatusBecomes(const QString& text) {
        return QTest::qWaitFor([&] { return Text(kStatusLine) == text; }, 30000);
    }
};

TEST_P(KernelWindowTest, StatusLineFollowsTheProcessorThroughUnplugAndReplug) {
    [[maybe_unused]] int settled = std::system("udevadm settle --timeout=20");
    uhid::Device other(OtherIdentity(1));
    uhid::VirtualProcessor processor(ProcessorIdentity(GetParam()));
    ASSERT_TRUE(other.Ok());
    ASSERT_TRUE(processor.Plug());
    auto bus = hid::CreateHidrawBus();
    ASSERT_TRUE(WaitUntil([&] {
        const auto paths = bus->Enumerate();
        return std::find(paths.begin(), paths.end(), PathOf(ProcessorIdentity(GetParam()))) !=
               paths.end();
    }));

    Open(bus.get());
    EXPECT_TRUE(StatusBecomes("Device: VLM1,FW:1.2.3")) << Text(kStatusLine).toStdString();

    processor.Unplug();
    EXPECT_TRUE(StatusBecomes("NO Device")) << Text(kStatusLine).toStdString();
    ASSERT_TRUE(processor.Plug());
    EXPECT_TRUE(StatusBecomes("Device: VLM1,FW:1.2.3")) << Text(kStatusLine).toStdString();
    EXPECT_TRUE(boxes.empty());
    window.reset();  // its link's threads end before the bus goes
}

INSTANTIATE_TEST_SUITE_P(Kernel, KernelWindowTest, ::testing::Values(Kind::Uhid, Kind::Gadget),
                         KindParamName);

// A processor over USB that stalls while it carries out the canceller's clean: the clean is taken
// off the endpoint and not answered, the reports after it queue in the gadget and then wait out
// the USB timeout. Once it reads again, the clean has been carried out once, by the processor
// itself, and must not be sent again (a second clean would clear the filters found since); the
// band written and answered just before it is not sent again either, and the band moved during
// the stall arrives with its last value.
TEST_F(KernelWindowUsb, ACleanTheProcessorStalledInIsCarriedOutOnce) {
    [[maybe_unused]] int settled = std::system("udevadm settle --timeout=20");
    uhid::VirtualProcessor processor(ProcessorIdentity(Kind::Gadget));
    ASSERT_TRUE(processor.Plug());
    auto bus = hid::CreateHidrawBus();
    ASSERT_TRUE(WaitUntil([&] {
        const auto paths = bus->Enumerate();
        return std::find(paths.begin(), paths.end(), PathOf(ProcessorIdentity(Kind::Gadget))) !=
               paths.end();
    }));
    Open(bus.get());
    ASSERT_TRUE(StatusBecomes("Device: VLM1,FW:1.2.3")) << Text(kStatusLine).toStdString();
    SelectTab(1);  // the canceller's page; its lock slider draws and its write goes out
    CDFbc* page = window->Page<CDFbc>();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return processor.Processor().Register(sim::kRegisterLock).has_value(); }, 10000));
    QTest::qWait(1000);

    processor.StopTakingAt([](const usb::RegisterReport& r) {
        return r.address == sim::kRegisterClean && r.data == sim::kCleanCode;
    });
    processor.Processor().ClearReceived();
    // The band goes before the clean in a tick.
    const uint32_t answeredBand = 8000u << 16 | 20u, band = 6000u << 16 | 20u;
    page->GetTrackBar(kLowPassSlider)->SetPos(8000);
    Settle();
    qobject_cast<QPushButton*>(page->GetDlgItem(kCleanButton))->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return processor.Stalled(); }, 5000));
    // Stalled: the ticks go on, their writes queue and then wait out the USB timeout.
    page->GetTrackBar(kLowPassSlider)->SetPos(6000);
    QTest::qWait(7000);
    EXPECT_EQ(processor.Cleans(), 0);

    processor.SetTaking(true);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return processor.Processor().Register(sim::kRegisterBand) == band; }, 15000));
    QTest::qWait(2000);  // late answers and a few ticks more
    EXPECT_EQ(processor.Cleans(), 1);
    std::vector<uint32_t> bands;
    for (const auto& r : processor.Processor().Received()) {
        if (r.address == sim::kRegisterBand) bands.push_back(r.data);
    }
    ASSERT_FALSE(bands.empty());
    EXPECT_EQ(std::count(bands.begin(), bands.end(), answeredBand), 1);
    EXPECT_EQ(bands.back(), band);
    EXPECT_EQ(processor.Processor().Register(sim::kRegisterBand), band);
    // The user is told once that the clean's fate is unknown.
    EXPECT_EQ(std::count_if(boxes.begin(), boxes.end(),
                            [](const auto& b) { return b.text.contains("canceller clean"); }),
              1);
    EXPECT_EQ(Text(kStatusLine), "Device: VLM1,FW:1.2.3");
    window.reset();
}

}  // namespace
}  // namespace velmora_kernel
