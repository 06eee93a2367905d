// The real main window on the guest's hidraw bus, offscreen: its own tick, its own device-change
// handling from the udev monitor, and a processor made through uhid or as a USB gadget.
#include "../ui/uitest.h"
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

}  // namespace
}  // namespace velmora_kernel
