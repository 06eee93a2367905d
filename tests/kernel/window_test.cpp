// The real main window on the guest's hidraw bus, offscreen: its own tick, its own device-change
// handling from the udev monitor, and a processor made through uhid.
#include "../ui/uitest.h"
#include "kerneltest.h"

namespace velmora_kernel {
namespace {

constexpr int kStatusLine = 1077;

class KernelWindowTest : public WindowTest {
  protected:
    bool StatusBecomes(const QString& text) {
        return QTest::qWaitFor([&] { return Text(kStatusLine) == text; }, 30000);
    }
};

TEST_F(KernelWindowTest, StatusLineFollowsTheProcessorThroughUnplugAndReplug) {
    [[maybe_unused]] int settled = std::system("udevadm settle --timeout=20");
    uhid::Device other(OtherIdentity(1));
    uhid::VirtualProcessor processor(ProcessorIdentity());
    ASSERT_TRUE(other.Ok());
    ASSERT_TRUE(processor.Plug());
    auto bus = hid::CreateHidrawBus();
    ASSERT_TRUE(WaitUntil([&] {
        const auto paths = bus->Enumerate();
        return std::find(paths.begin(), paths.end(), PathOf(ProcessorIdentity())) != paths.end();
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

}  // namespace
}  // namespace velmora_kernel
