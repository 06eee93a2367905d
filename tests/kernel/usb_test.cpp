// What only a USB device shows: the processor as a gadget on dummy_hcd, enumerated by the host's
// USB stack and bound by usbhid, where output reports travel over the interrupt OUT endpoint.
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <set>

#include "../scratchfiles.h"
#include "core/pushes.h"
#include "core/sentcopies.h"
#include "kerneltest.h"
#include "tickloop.h"

namespace velmora_kernel {
namespace {

using Clock = std::chrono::steady_clock;

std::string RealPath(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) != nullptr ? resolved : "";
}

std::string Parent(const std::string& path) {
    return path.substr(0, path.rfind('/'));
}

std::string Leaf(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

std::string Property(const std::string& ueventFile, const std::string& key) {
    std::ifstream uevent(ueventFile);
    for (std::string line; std::getline(uevent, line);) {
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    }
    return "";
}

std::string Hex4(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", value);
    return text;
}

std::string ReadText(const std::string& path) {
    const velmora_test::Bytes bytes = velmora_test::ReadAll(path);
    return std::string(bytes.begin(), bytes.end());
}

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

class UsbTest : public KernelFixture {
  protected:
    static uhid::DeviceIdentity Gadget(int port = 1) {
        return ProcessorIdentity(Kind::Gadget, port);
    }

    // The processor plugged in, found and identified by the link.
    void Connect(uhid::VirtualProcessor& processor) {
        ASSERT_TRUE(processor.Plug()) << std::strerror(processor.Error());
        ASSERT_TRUE(Listed(processor.Identity(), true));
        link->OpenDevice();
        link->PollStatus();
        ASSERT_EQ(link->ChipId(), 0x564C4D31u);
    }

    // Fills the gadget's queue of output reports while it takes none, through a file of its own:
    // the next write waits for the endpoint.
    void FillQueue(const uhid::DeviceIdentity& identity) {
        auto writer = bus->Open(PathOf(identity), hid::Access::Write);
        ASSERT_NE(writer, nullptr);
        for (uint32_t i = 0; i < kQueued; ++i) {
            const usb::ReportBytes report = usb::EncodeReport({kFillRegister, i});
            size_t sent = 0;
            ASSERT_EQ(writer->Write(report.data(), report.size(), sent), hid::IoStatus::Ok) << i;
        }
    }

    static constexpr uint32_t kQueued = 4;  // usb_f_hid's queue of OUT requests
    static constexpr uint32_t kFillRegister = 0x7F0;
};

TEST_F(UsbTest, TheProcessorIsAUsbInterfaceNamedByItsPort) {
    uhid::VirtualProcessor processor(Gadget(1));
    ASSERT_TRUE(processor.Plug()) << std::strerror(processor.Error());
    ASSERT_TRUE(Listed(Gadget(1), true));

    // hidraw -> HID device -> interface bound to usbhid -> USB device on the dummy controller.
    const auto plugged = [&] {
        const std::string hid = RealPath(SysfsOf(NodeOf(Gadget(1).phys).value_or("?")) + "/device");
        return std::make_pair(hid, Parent(Parent(hid)));
    };
    const auto [hid, device] = plugged();
    EXPECT_NE(hid.find("/platform/dummy_hcd.0/usb"), std::string::npos) << hid;
    EXPECT_EQ(Leaf(RealPath(Parent(hid) + "/driver")), "usbhid");
    EXPECT_EQ(ReadSysfs(device + "/idVendor"), Hex4(Gadget().vendor));
    EXPECT_EQ(ReadSysfs(device + "/idProduct"), Hex4(Gadget().product));
    EXPECT_EQ(ReadSysfs(device + "/bcdDevice"), Hex4(Gadget().version));
    EXPECT_EQ(ReadSysfs(device + "/serial"), kSerial);
    EXPECT_EQ(ReadSysfs(device + "/speed"), "12");  // full speed, although the controller does 480
    EXPECT_EQ(Property(hid + "/uevent", "HID_PHYS"), "usb-dummy_hcd.0-1/input0");
    EXPECT_EQ(Property(hid + "/uevent", "HID_UNIQ"), kSerial);

    // Back into the same port: a new USB device number and HID device, the same path.
    const std::string devnum = ReadSysfs(device + "/devnum");
    processor.Unplug();
    ASSERT_TRUE(Listed(Gadget(1), false));
    ASSERT_TRUE(processor.Plug());
    ASSERT_TRUE(Listed(Gadget(1), true));
    const auto [hidAgain, deviceAgain] = plugged();
    EXPECT_NE(Leaf(hidAgain), Leaf(hid));
    EXPECT_NE(ReadSysfs(deviceAgain + "/devnum"), devnum);
    const auto paths = bus->Enumerate();
    EXPECT_EQ(std::count(paths.begin(), paths.end(), PathOf(Gadget(1))), 1);

    // Into the other port: another path.
    processor.Unplug();
    ASSERT_TRUE(Listed(Gadget(1), false));
    processor.SetIdentity(Gadget(2));
    ASSERT_TRUE(processor.Plug());
    ASSERT_TRUE(Listed(Gadget(2), true));
    const auto moved = bus->Enumerate();
    EXPECT_EQ(std::count(moved.begin(), moved.end(), PathOf(Gadget(1))), 0);
    EXPECT_EQ(std::count(moved.begin(), moved.end(), "hid:usb-dummy_hcd.1-1/input0:fff0:0008"), 1);
}

// usbhid sends an output report over the interrupt OUT endpoint and write() returns once the
// device has taken it: a device that stops reading takes four (the gadget's queue), and the next
// write waits for the USB timeout and fails.
TEST_F(UsbTest, AWriteToAProcessorThatStopsReadingWaitsOutTheUsbTimeout) {
    uhid::VirtualProcessor processor(Gadget());
    ASSERT_TRUE(processor.Plug());
    ASSERT_TRUE(Listed(Gadget(), true));
    processor.SetTaking(false);
    FillQueue(Gadget());

    auto writer = bus->Open(PathOf(Gadget()), hid::Access::Write);
    ASSERT_NE(writer, nullptr);
    const usb::ReportBytes report = usb::EncodeReport({kFillRegister, 99});
    size_t sent = 0;
    const auto start = Clock::now();
    EXPECT_EQ(writer->Write(report.data(), report.size(), sent), hid::IoStatus::Failed);
    const double waited = Seconds(Clock::now() - start);
    EXPECT_GT(waited, 4.0);
    std::printf("VELMORA-FIGURE: usb: a write to a device that stops reading failed after %.2f s\n",
                waited);

    // Once it reads again, it gets the four queued reports once each, and not the failed one.
    processor.SetTaking(true);
    ASSERT_TRUE(WaitUntil([&] { return processor.Outputs() == kQueued; }));
    std::this_thread::sleep_for(300ms);
    const auto received = processor.Processor().Received();
    ASSERT_EQ(received.size(), kQueued);
    for (uint32_t i = 0; i < kQueued; ++i) EXPECT_EQ(received[i].data, i);
}

// The same through the link and a tick driven as the window drives it, with the window's sent
// copies: the tick never waits for the write, shows one "write busy" box for it and ends; once the
// device reads again the next tick goes on, and every change reaches the register file once.
TEST_F(UsbTest, ATickToAProcessorThatStopsReadingNeverWaitsAndEnds) {
    uhid::VirtualProcessor processor(Gadget());
    Connect(processor);

    // The pages as sent, then changed on two pages while the processor stalls.
    velmora::PanelState state;
    velmora::SentCopies sent;
    ASSERT_TRUE(SendAll(*link, sent, state));
    state.gate[0] = 1;
    state.reverb[3] = 60;
    velmora::SentCopies preview = sent;
    const velmora::Writes changes = preview.Push(state);
    ASSERT_FALSE(changes.empty());

    processor.SetTaking(false);
    FillQueue(Gadget());
    processor.Processor().ClearReceived();
    const TickRun stuck = RunTick(*link, sent, state);
    EXPECT_FALSE(stuck.delivered);
    std::printf(
        "VELMORA-FIGURE: usb: tick with a stuck write ended after %.2f s, longest step %.1f ms\n",
        Seconds(stuck.length), Seconds(stuck.longestStep) * 1e3);
    // A wait for the device would hold the loop for the 1 s answer time or the 5 s USB timeout.
    EXPECT_LT(stuck.longestStep, 500ms);
    EXPECT_EQ(ui.boxes, (std::vector<velmora_test::Box>{{"write busy", true}}));

    // The write ends by the kernel's timeout and the writer is free again.
    ASSERT_TRUE(WaitUntil([&] { return link->WriteBusy() == 0; }, 10s));
    processor.SetTaking(true);
    ASSERT_TRUE(WaitUntil([&] { return processor.Outputs() >= kQueued; }));
    std::this_thread::sleep_for(300ms);  // the late answers of the queued reports come and go

    ui.boxes.clear();
    EXPECT_TRUE(SendAll(*link, sent, state));
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_EQ(link->ChipId(), 0x564C4D31u);
    const auto received = processor.Processor().Received();
    for (const velmora::Write& w : changes) {
        const auto reached = std::count_if(received.begin(), received.end(), [&](const auto& r) {
            return r.address == (w.command ? (w.address | usb::kCommandFlag) : w.address) &&
                   r.data == w.data;
        });
        EXPECT_EQ(reached, 1) << (w.command ? "command " : "register ") << w.address;
    }
}

// A processor that stalls in the middle of the canceller's clean: it took the clean off the
// endpoint and answers nothing until it reads again, while the next writes queue in the gadget and
// then wait out the USB timeout. Whether the clean acted is unknown to the panel, so it is told
// once and not sent again; the processor carries it out once. The band answered before it is not
// sent again, and the writes left unanswered go out again with their values then current.
TEST_F(UsbTest, ACleanTheProcessorStallsInIsCarriedOutOnce) {
    uhid::VirtualProcessor processor(Gadget());
    Connect(processor);
    velmora::PanelState state;
    velmora::SentCopies sent;
    ASSERT_TRUE(SendAll(*link, sent, state));

    processor.StopTakingAt([](const usb::RegisterReport& r) {
        return r.address == velmora::reg::kFbcClean && r.data == velmora::reg::kFbcCleanCommand;
    });
    processor.Processor().ClearReceived();
    const uint32_t band = static_cast<uint32_t>(state.fbc[1]);  // the high-pass corner stays
    state.fbc[0] = 8000;  // the band goes before the clean, the noise gate after it
    state.fbc[4] += 1;
    state.gate[0] = 1;
    std::vector<velmora::Slot> unconfirmed;
    EXPECT_FALSE(RunTick(*link, sent, state, &unconfirmed).delivered);
    ASSERT_TRUE(processor.Stalled());
    EXPECT_EQ(unconfirmed, std::vector<velmora::Slot>{velmora::Slot::FbcClean});

    // Still stalled: this tick's reports fill the gadget's queue, and the next waits it out.
    state.fbc[0] = 6000;
    state.gate[3] = 20;
    EXPECT_FALSE(RunTick(*link, sent, state, &unconfirmed).delivered);
    EXPECT_TRUE(unconfirmed.empty());
    ASSERT_TRUE(WaitUntil([&] { return link->WriteBusy() == 0; }, 10s));
    EXPECT_EQ(processor.Cleans(), 0);

    processor.SetTaking(true);
    std::this_thread::sleep_for(500ms);  // the late answers of the queued reports come and go
    // The first tick may still meet a late answer; the ones after it deliver.
    RunTick(*link, sent, state);
    EXPECT_TRUE(SendAll(*link, sent, state));
    std::this_thread::sleep_for(300ms);

    EXPECT_EQ(processor.Cleans(), 1);
    std::vector<uint32_t> bands;
    for (const auto& r : processor.Processor().Received()) {
        if (r.address == velmora::reg::kFbcBand) bands.push_back(r.data);
    }
    ASSERT_FALSE(bands.empty());
    EXPECT_EQ(std::count(bands.begin(), bands.end(), 8000u << 16 | band), 1);
    EXPECT_EQ(bands.back(), 6000u << 16 | band);
    // The register file holds the whole state.
    velmora::SentCopies whole;
    for (const velmora::Write& w : whole.Push(state)) {
        if (!w.command) {
            EXPECT_EQ(processor.Processor().Register(w.address), w.data) << w.address;
        }
    }
}

// Unplugged while the writer thread's write waits for the endpoint: the kernel ends that write at
// once rather than by the USB timeout, the tick ends with the removal as the window ends it, the
// return is served without a stale "write busy", and nothing is left behind.
TEST_F(UsbTest, UnplugWhileAWriteWaitsEndsTheWriteAndLeaksNothing) {
    uhid::VirtualProcessor processor(Gadget());
    link.reset();
    const int files = CountEntries("/proc/self/fd");
    const int threads = CountEntries("/proc/self/task");
    link = std::make_unique<usb::UsbLink>(*bus, ui);
    Connect(processor);
    processor.SetTaking(false);
    FillQueue(Gadget());

    usb::TickExchange tick(*link);
    tick.Start([] { return velmora::Writes{{false, velmora::reg::kEqFirstBand, 1}}; });
    tick.Advance();  // the status poll's first report: its write waits for the endpoint
    ASSERT_TRUE(tick.Running());
    std::this_thread::sleep_for(200ms);
    ASSERT_EQ(link->WriteBusy(), 1);

    const auto unplugged = Clock::now();
    processor.Unplug();
    ASSERT_TRUE(WaitUntil([&] { return link->WriteBusy() == 0; }, 10s));
    const double writeEnded = Seconds(Clock::now() - unplugged);
    std::printf("VELMORA-FIGURE: usb: a waiting write ended %.0f ms after the unplug\n",
                writeEnded * 1e3);
    EXPECT_LT(writeEnded, 4.0);  // not by the 5 s timeout
    ASSERT_TRUE(PumpUntil([&] { return link->Connected() == 0; }));
    tick.Abort();  // what the window's device-change handler does with a tick under way

    processor.SetTaking(true);
    ASSERT_TRUE(processor.Plug());
    ASSERT_TRUE(PumpUntil([&] { return link->Connected() == 1; }));
    link->PollStatus();
    EXPECT_EQ(link->ChipId(), 0x564C4D31u);
    EXPECT_TRUE(ui.boxes.empty());

    processor.Unplug();
    link.reset();
    EXPECT_EQ(CountEntries("/proc/self/fd"), files);
    EXPECT_EQ(CountEntries("/proc/self/task"), threads);
}

// Killed with SIGKILL, velmora-uhid cannot take its gadget apart: configfs keeps it bound to its
// port, which the next run would find taken. The next run on that port removes it, comes up as a
// new device and answers; ended by a signal, it leaves nothing.
TEST_F(UsbTest, TheNextRunRemovesTheGadgetOfAKilledOneAndTakesItsPort) {
    const std::vector<std::string> args = {"--usb", "--udc", Gadget(1).udc, "--serial", kSerial};
    // The HID device the host made of the processor now on the port.
    const auto hidDevice = [] {
        const auto node = NodeOf(Gadget(1).phys);
        return node ? Leaf(RealPath(SysfsOf(*node) + "/device")) : "";
    };
    VelmoraUhid killed(args);
    ASSERT_GT(killed.Pid(), 0);
    const pid_t killedPid = killed.Pid();
    ASSERT_TRUE(Listed(Gadget(1), true));
    link->OpenDevice();
    link->PollStatus();
    ASSERT_EQ(link->ChipId(), 0x564C4D31u);
    link.reset();
    const std::string before = hidDevice();
    ASSERT_NE(before, "");
    killed.End(SIGKILL);

    const auto left = VelmoraGadgets();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(uhid::OwnerOf(left[0]).value_or(uhid::GadgetOwner{}).pid, killedPid);
    EXPECT_EQ(uhid::GadgetOn(Gadget(1).udc), left[0]);

    const char* tmp = std::getenv("TMPDIR");
    const std::string output = std::string(tmp != nullptr ? tmp : "/tmp") + "/velmora-uhid.out";
    const auto started = Clock::now();
    VelmoraUhid next(args, output);
    ASSERT_GT(next.Pid(), 0);
    ASSERT_TRUE(WaitUntil([&] {
        const std::string now = hidDevice();
        return !now.empty() && now != before;
    })) << ReadText(output);
    std::printf("VELMORA-FIGURE: usb: a run after a killed one was enumerated after %.2f s\n",
                Seconds(Clock::now() - started));
    Settle();
    link = std::make_unique<usb::UsbLink>(*bus, ui);
    link->OpenDevice();
    link->PollStatus();
    EXPECT_EQ(link->ChipId(), 0x564C4D31u);
    const auto now = VelmoraGadgets();
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(uhid::OwnerOf(now[0]).value_or(uhid::GadgetOwner{}).pid, next.Pid());

    const int status = next.End(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string said = ReadText(output);
    EXPECT_NE(said.find("removed the gadget " + left[0] + " of process " +
                        std::to_string(killedPid) + ", which is gone\n"),
              std::string::npos)
        << said;
    EXPECT_TRUE(VelmoraGadgets().empty());
    EXPECT_TRUE(PumpUntil([&] { return link->Connected() == 0; }));
    EXPECT_TRUE(ui.boxes.empty());
    ::unlink(output.c_str());
}

// The installed rule, matched by the real udevd against the real USB device: the processor's node
// gets the uaccess tag, another USB HID device and a uhid device (no USB parent) do not.
TEST_F(UsbTest, TheUdevRuleTagsTheUsbProcessorOnly) {
    uhid::VirtualProcessor processor(Gadget(1));
    uhid::DeviceIdentity otherIdentity = Gadget(2);
    otherIdentity.vendor = 0x1234;
    otherIdentity.product = 0x0001;
    otherIdentity.phys = uhid::DummyPhys(otherIdentity.udc).value_or("");
    uhid::VirtualProcessor other(otherIdentity);
    uhid::Device keyboard(OtherIdentity(1));
    ASSERT_TRUE(processor.Plug() && other.Plug() && keyboard.Ok());
    ASSERT_TRUE(Listed(Gadget(1), true) && Listed(otherIdentity, true) &&
                Listed(OtherIdentity(1), true));
    Settle();

    const auto tags = [](const std::string& phys) {
        const std::string command =
            "udevadm info --query=property --name=" + NodeOf(phys).value_or("/dev/null") +
            " 2>/dev/null";
        std::string text;
        if (FILE* out = ::popen(command.c_str(), "r")) {
            char line[512];
            while (std::fgets(line, sizeof line, out) != nullptr) {
                if (std::strncmp(line, "TAGS=", 5) == 0) text = line + 5;
            }
            ::pclose(out);
        }
        return text;
    };
    EXPECT_NE(tags(Gadget(1).phys).find(":uaccess:"), std::string::npos) << tags(Gadget(1).phys);
    EXPECT_EQ(tags(otherIdentity.phys).find(":uaccess:"), std::string::npos);
    EXPECT_EQ(tags(OtherIdentity(1).phys).find(":uaccess:"), std::string::npos);
}

}  // namespace
}  // namespace velmora_kernel
