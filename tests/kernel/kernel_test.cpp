// The hidraw backend and the device link through a real kernel: processors and other HID devices
// made through uhid, found by udev, read and written through their hidraw nodes.
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <tuple>
#include <vector>

#include "kerneltest.h"

namespace velmora_kernel {
namespace {

constexpr uint32_t kCmd = usb::kCommandFlag;

TEST_P(KernelTest, EnumerationTakesTheProcessorBehindTwoOtherDevices) {
    uhid::Device first(OtherIdentity(1)), second(OtherIdentity(2));
    ASSERT_TRUE(first.Ok() && second.Ok()) << "no /dev/uhid";
    ASSERT_TRUE(Listed(OtherIdentity(1), true) && Listed(OtherIdentity(2), true));
    uhid::VirtualProcessor processor(Processor());
    ASSERT_TRUE(processor.Plug());
    ASSERT_TRUE(Listed(Processor(), true));
    EXPECT_EQ(NodeOf(Processor().phys), "/dev/hidraw2");  // the kernel's order of arrival

    link->OpenDevice();

    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_EQ(link->Connected(), 1);
    EXPECT_EQ(link->DevicePath(), PathOf(Processor()));
    EXPECT_EQ(link->DevicePath(), GetParam() == Kind::Gadget
                                      ? "hid:usb-dummy_hcd.0-1/input0:fff0:0008"
                                      : "hid:velmora-uhid/port1:fff0:0008");
}

TEST_P(KernelTest, AttributesComeFromUdevAndFromTheNodeWithoutIt) {
    uhid::VirtualProcessor processor(Processor());
    ASSERT_TRUE(processor.Plug());
    ASSERT_TRUE(Listed(Processor(), true));
    // A uhid device has no USB parent, so no bcdDevice: its version is 0.
    const hid::Attributes expected{Processor().vendor, Processor().product,
                                   GetParam() == Kind::Gadget ? Processor().version : uint16_t{0}};

    auto probe = bus->Open(PathOf(Processor()), hid::Access::Attributes);
    ASSERT_NE(probe, nullptr);
    hid::Attributes fromUdev;
    ASSERT_TRUE(probe->GetAttributes(fromUdev));
    EXPECT_EQ(fromUdev.vendorId, expected.vendorId);
    EXPECT_EQ(fromUdev.productId, expected.productId);
    EXPECT_EQ(fromUdev.versionNumber, expected.versionNumber);

    // Without sysfs (a container that hides it) udev knows no parent, and HIDIOCGRAWINFO tells.
    const std::string node = NodeOf(Processor().phys).value_or("");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", "/sys", "tmpfs", 0, nullptr) != 0) {
            ::_exit(10);
        }
        auto hidden = hid::CreateHidrawBus();
        if (!hidden->Enumerate().empty()) ::_exit(11);  // udev must see nothing now
        hid::Attributes fromNode;
        auto handle = hidden->Open(node, hid::Access::Attributes);
        if (!handle || !handle->GetAttributes(fromNode)) ::_exit(12);
        ::_exit(fromNode.vendorId == expected.vendorId && fromNode.productId == expected.productId
                    ? 0
                    : 13);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10 no namespace, 11 udev still sees devices, "
                                         "12 no attributes, 13 wrong attributes";
}

// One report each way through hidraw and uhid: the host writes the report number and 8 bytes,
// uhid hands over the same 9 bytes, and the answer reads back framed the same way.
struct FramingCase {
    const char* name;
    uint8_t reportNumber;
};

class Framing : public KernelFixture,
                public ::testing::WithParamInterface<std::tuple<Kind, FramingCase>> {};

TEST_P(Framing, NineByteWritesAndReadsThroughTheKernel) {
    uhid::DeviceIdentity identity = ProcessorIdentity(std::get<0>(GetParam()));
    identity.reportNumber = std::get<1>(GetParam()).reportNumber;
    uhid::VirtualProcessor processor(identity);
    processor.Processor().SetStatusWord(5, 0xCAFE0005);
    ASSERT_TRUE(processor.Plug());
    ASSERT_TRUE(Listed(identity, true));
    auto writer = bus->Open(PathOf(identity), hid::Access::Write);
    auto reader = bus->Open(PathOf(identity), hid::Access::Read);
    ASSERT_TRUE(writer && reader);

    usb::ReportBytes report = usb::EncodeReport({kCmd | 5, 0});
    report[0] = identity.reportNumber;
    size_t transferred = 0;
    ASSERT_EQ(writer->Write(report.data(), report.size(), transferred), hid::IoStatus::Ok);
    EXPECT_EQ(transferred, usb::kReportSize);

    std::array<uint8_t, hid::kMaxTransfer> in{};
    for (const uint32_t data : {usb::kAckData, 0xCAFE0005u}) {
        ASSERT_EQ(reader->Read(in.data(), in.size(), transferred), hid::IoStatus::Ok);
        ASSERT_EQ(transferred, usb::kReportSize);
        EXPECT_EQ(in[0], identity.reportNumber);
        EXPECT_EQ(usb::DecodeReport(in.data()).data, data);
    }
    const auto received = processor.Processor().Received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].bytes, std::vector<uint8_t>(report.begin(), report.end()));

    // A report number the device cannot have is refused before the kernel sees it.
    report[0] = identity.reportNumber == 0 ? 1 : 0;
    EXPECT_EQ(writer->Write(report.data(), report.size(), transferred), hid::IoStatus::Failed);
}

INSTANTIATE_TEST_SUITE_P(Kernel, Framing,
                         ::testing::Combine(::testing::Values(Kind::Uhid, Kind::Gadget),
                                            ::testing::Values(FramingCase{"Unnumbered", 0},
                                                              FramingCase{"Numbered", 1})),
                         [](const auto& info) {
                             return std::string(std::get<1>(info.param).name) +
                                    KindName(std::get<0>(info.param));
                         });

TEST_P(KernelTest, IdentificationAndRegisterExchangeOverHidraw) {
    uhid::VirtualProcessor processor(Processor());
    ASSERT_TRUE(processor.Plug());
    ASSERT_TRUE(Listed(Processor(), true));
    link->OpenDevice();
    ASSERT_EQ(link->Connected(), 1);

    link->PollStatus();
    EXPECT_EQ(link->ChipId(), 0x564C4D31u);  // "VLM1"
    EXPECT_EQ(link->FirmwareVersion(), 0x123u);
    link->WriteRegister(sim::kRegisterBypass, sim::kBypassOn);
    EXPECT_TRUE(processor.Processor().Bypass());
    EXPECT_EQ(link->AckCount(), 1);
    EXPECT_EQ(link->RtnCount(), 1);
    EXPECT_EQ(processor.Outputs(), 2 + 16 + 1);
    EXPECT_TRUE(ui.boxes.empty());
}

TEST_P(KernelTest, UnplugMidTickStopsTheSendsAndTheReplugComesBackAtTheSameNode) {
    uhid::VirtualProcessor processor(Processor());
    ASSERT_TRUE(processor.Plug());
    ASSERT_TRUE(Listed(Processor(), true));
    const std::string node = NodeOf(Processor().phys).value_or("?");
    link->OpenDevice();
    link->PollStatus();
    ASSERT_NE(link->ChipId(), 0u);

    // The device goes while the tick waits for its answers.
    processor.Processor().SetAnswerDelay(std::chrono::milliseconds(300));
    std::thread unplug([&] {
        std::this_thread::sleep_for(100ms);
        processor.Unplug();
    });
    link->PollStatus();
    unplug.join();
    ASSERT_TRUE(PumpUntil([&] { return link->Connected() == 0; }));
    EXPECT_EQ(link->ChipId(), 0u);  // the window shows "NO Device"
    const long sent = processor.Outputs();
    link->PollStatus();
    link->WriteRegister(sim::kRegisterBypass, sim::kBypassOn);
    EXPECT_EQ(processor.Outputs(), sent);
    EXPECT_TRUE(link->WorkersRunning());
    EXPECT_TRUE(ui.boxes.empty());

    // Every file of the removed device is closed, so the kernel gives its node to the return.
    processor.Processor().SetAnswerDelay({});
    ASSERT_TRUE(processor.Plug());
    ASSERT_TRUE(PumpUntil([&] { return link->Connected() == 1; }));
    EXPECT_EQ(NodeOf(Processor().phys), node);
    link->PollStatus();
    EXPECT_EQ(link->ChipId(), 0x564C4D31u);
    EXPECT_TRUE(ui.boxes.empty());
}

// Unplugged and plugged in again before the link has heard of either: its writer still holds the
// old node open, so the kernel gives the return another node, and the link takes it there. The
// two nodes are different devices to udev, which may tell of the return before the removal.
TEST_P(KernelTest, AReplugWhileTheOldNodeIsOpenIsTakenUnderTheNewNode) {
    uhid::VirtualProcessor processor(Processor());
    ASSERT_TRUE(processor.Plug());
    ASSERT_TRUE(Listed(Processor(), true));
    const std::string old = NodeOf(Processor().phys).value_or("?");
    link->OpenDevice();
    link->PollStatus();
    ASSERT_NE(link->ChipId(), 0u);
    const int files = CountEntries("/proc/self/fd");

    processor.Unplug();
    ASSERT_TRUE(WaitUntil([&] { return !NodeOf(Processor().phys).has_value(); }));
    ASSERT_TRUE(processor.Plug());
    ASSERT_TRUE(WaitUntil([&] { return NodeOf(Processor().phys).has_value(); }));
    const std::string fresh = NodeOf(Processor().phys).value_or("?");
    EXPECT_NE(fresh, old);

    bool removed = false;
    bool back = false;
    ASSERT_TRUE(WaitUntil([&] {
        for (const hid::DeviceEvent& event : bus->TakeEvents()) {
            const usb::DeviceBroadcast broadcast{usb::kDevTypDeviceInterface, event.path};
            link->OnDeviceChange(event.type, &broadcast);
            removed = removed || event.type == hid::kDeviceRemoveComplete;
            back = back || event.type == hid::kDeviceArrival;
        }
        return removed && back;
    }));
    EXPECT_EQ(link->Connected(), 1);
    EXPECT_EQ(bus->LockPathFor(link->DevicePath()), fresh);
    link->PollStatus();
    EXPECT_EQ(link->ChipId(), 0x564C4D31u);
    EXPECT_EQ(CountEntries("/proc/self/fd"), files);  // the old node's files are closed
    EXPECT_TRUE(ui.boxes.empty());
}

TEST_P(KernelTest, AnotherDeviceOnTheFreedNodeIsNotTheProcessor) {
    uhid::VirtualProcessor processor(Processor());
    ASSERT_TRUE(processor.Plug());
    ASSERT_TRUE(Listed(Processor(), true));
    const std::string node = NodeOf(Processor().phys).value_or("?");
    link->OpenDevice();
    const std::string path = link->DevicePath();
    EXPECT_EQ(bus->LockPathFor(path), node);
    processor.Unplug();
    ASSERT_TRUE(PumpUntil([&] { return link->Connected() == 0; }));

    uhid::Device keyboard(OtherIdentity(1));
    ASSERT_TRUE(keyboard.Ok());
    ASSERT_TRUE(Listed(OtherIdentity(1), true));
    EXPECT_EQ(NodeOf(OtherIdentity(1).phys), node);  // the kernel reuses the lowest free number
    // The processor's path, asked for again, no longer leads to the node it was found at.
    EXPECT_EQ(bus->LockPathFor(path), "");
    EXPECT_EQ(bus->Open(path, hid::Access::Attributes), nullptr);
    Deliver();
    EXPECT_EQ(link->Connected(), 0);
    EXPECT_TRUE(ui.boxes.empty()) << ui.boxes.front().text;

    // The processor comes back under another number and is taken again.
    ASSERT_TRUE(processor.Plug());
    ASSERT_TRUE(PumpUntil([&] { return link->Connected() == 1; }));
    EXPECT_NE(NodeOf(Processor().phys), node);
    link->PollStatus();
    EXPECT_EQ(link->ChipId(), 0x564C4D31u);
    EXPECT_TRUE(ui.boxes.empty());
}

// No processor is connected when it arrives, so the link takes it, at whatever port.
TEST_P(KernelTest, AProcessorMovedToAnotherPortIsTakenThere) {
    uhid::VirtualProcessor processor(Processor(1));
    ASSERT_TRUE(processor.Plug());
    ASSERT_TRUE(Listed(Processor(1), true));
    link->OpenDevice();
    const std::string first = link->DevicePath();
    processor.Unplug();
    ASSERT_TRUE(PumpUntil([&] { return link->Connected() == 0; }));

    processor.SetIdentity(Processor(2));
    ASSERT_TRUE(processor.Plug());
    ASSERT_TRUE(Listed(Processor(2), true));
    ASSERT_TRUE(PumpUntil([&] { return link->Connected() == 1; }));
    EXPECT_NE(link->DevicePath(), first);
    EXPECT_EQ(bus->LockPathFor(link->DevicePath()), NodeOf(Processor(2).phys).value_or("?"));
    link->PollStatus();
    EXPECT_EQ(link->ChipId(), 0x564C4D31u);
    EXPECT_TRUE(ui.boxes.empty()) << ui.boxes.front().text;
}

TEST_P(KernelTest, AProcessorThatStopsAnsweringLeavesNoWriteBusy) {
    uhid::VirtualProcessor processor(Processor());
    ASSERT_TRUE(processor.Plug());
    ASSERT_TRUE(Listed(Processor(), true));
    link->OpenDevice();
    link->PollStatus();
    ASSERT_NE(link->ChipId(), 0u);

    processor.Processor().SetNoAnswer(true);
    link->ResetIdentity();
    const long before = processor.Outputs();
    link->PollStatus();  // two commands, each waiting out its second
    EXPECT_EQ(link->ChipId(), 0u);
    EXPECT_EQ(processor.Outputs(), before + 2);  // the writes went out all the same
    EXPECT_EQ(link->WriteBusy(), 0);
    EXPECT_TRUE(ui.boxes.empty());

    processor.Processor().SetNoAnswer(false);
    link->PollStatus();
    EXPECT_EQ(link->ChipId(), 0x564C4D31u);
}

// 200 replugs of a uhid device; 50 of the gadget, whose every return waits out the hub's debounce
// and an enumeration (about a second under emulation), and where a leak per replug shows as well.
TEST_P(KernelTest, RepeatedReplugsLeakNoFileAndNoThread) {
    const int replugs = GetParam() == Kind::Gadget ? 50 : 200;
    uhid::VirtualProcessor processor(Processor());
    ASSERT_TRUE(processor.Plug());
    ASSERT_TRUE(Listed(Processor(), true));
    const std::string node = NodeOf(Processor().phys).value_or("?");
    link->OpenDevice();
    link->PollStatus();
    const int files = CountEntries("/proc/self/fd");
    const int threads = CountEntries("/proc/self/task");

    // How long the link takes to see each removal and each return, for the stage's report.
    std::vector<double> gone, back;
    const auto since = [](std::chrono::steady_clock::time_point start) {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count();
    };
    for (int i = 0; i < replugs; ++i) {
        SCOPED_TRACE(i);
        auto start = std::chrono::steady_clock::now();
        processor.Unplug();
        ASSERT_TRUE(PumpUntil([&] { return link->Connected() == 0; }));
        gone.push_back(since(start));
        start = std::chrono::steady_clock::now();
        ASSERT_TRUE(processor.Plug());
        ASSERT_TRUE(PumpUntil([&] { return link->Connected() == 1; }));
        back.push_back(since(start));
    }
    std::sort(gone.begin(), gone.end());
    std::sort(back.begin(), back.end());
    std::printf(
        "VELMORA-FIGURE: %s: replug: removal seen after %.0f ms, return after %.0f ms "
        "(medians of %d)\n",
        KindName(GetParam()).c_str(), gone[gone.size() / 2], back[back.size() / 2], replugs);
    link->PollStatus();
    EXPECT_EQ(link->ChipId(), 0x564C4D31u);
    EXPECT_EQ(NodeOf(Processor().phys), node);
    EXPECT_EQ(CountEntries("/proc/self/fd"), files);
    EXPECT_EQ(CountEntries("/proc/self/task"), threads);
    EXPECT_TRUE(ui.boxes.empty());
}

// The program a user runs beside the panel: its processor comes behind two other devices, answers
// the link, and goes away as an unplug at each signal that ends a program run from a terminal,
// leaving nothing in configfs.
TEST_P(KernelTest, VelmoraUhidServesTheLinkUntilASignalEndsIt) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(strsignal(signal));
        std::vector<std::string> args = {"--others", "2"};
        if (GetParam() == Kind::Gadget) args.insert(args.end(), {"--usb", "--serial", kSerial});
        VelmoraUhid program(args);
        ASSERT_GT(program.Pid(), 0);
        ASSERT_TRUE(Listed(Processor(), true));
        EXPECT_TRUE(Listed(OtherIdentity(1), true) && Listed(OtherIdentity(2), true));
        link->OpenDevice();
        link->PollStatus();
        EXPECT_EQ(link->ChipId(), 0x564C4D31u);

        const int status = program.End(signal);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_TRUE(PumpUntil([&] { return link->Connected() == 0; }));
        EXPECT_FALSE(NodeOf(Processor().phys).has_value());
        EXPECT_TRUE(Listed(OtherIdentity(1), false));
        EXPECT_TRUE(VelmoraGadgets().empty());
        EXPECT_TRUE(ui.boxes.empty());
        Settle();
    }
}

INSTANTIATE_TEST_SUITE_P(Kernel, KernelTest, ::testing::Values(Kind::Uhid, Kind::Gadget),
                         KindParamName);

}  // namespace
}  // namespace velmora_kernel
