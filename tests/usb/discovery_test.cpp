// Finding the processor among the HID interfaces, and following its removal and return.
#include <algorithm>
#include <cstdio>
#include <thread>

#include "linktest.h"

namespace velmora_test {
namespace {

static_assert(usb::kVendorId1 != usb::kVendorId2,
              "the two vendor identifiers must differ for these tests");

struct Interface {
    hid::Attributes attributes;
    bool attributesFail = false;
};

struct EnumerationCase {
    const char* name;
    std::vector<Interface> interfaces;
    int taken;  // index into interfaces, -1 for none
};

void PrintTo(const EnumerationCase& c, std::ostream* os) {
    *os << c.name;
}

const hid::Attributes kKeyboard{0x1234, 0x0001, 0x0100};
const hid::Attributes kMouse{0x1234, 0x0002, 0x0100};

class Enumeration : public LinkTest, public ::testing::WithParamInterface<EnumerationCase> {};

TEST_P(Enumeration, TakesTheFirstAcceptedInterface) {
    const EnumerationCase& c = GetParam();
    std::vector<std::shared_ptr<sim::SimDevice>> devices;
    std::vector<std::string> paths;
    for (size_t i = 0; i < c.interfaces.size(); ++i) {
        auto device =
            std::make_shared<sim::SimProcessor>(sim::ProcessorConfig{c.interfaces[i].attributes});
        device->SetAttributesFail(c.interfaces[i].attributesFail);
        paths.push_back("/sim/hidraw" + std::to_string(i));
        ASSERT_TRUE(bus.Plug(paths.back(), device));
        devices.push_back(device);
    }

    link->OpenDevice();

    // The bus is watched whatever the search found.
    EXPECT_EQ(ui.registrations, 1);
    if (c.taken < 0) {
        EXPECT_EQ(ui.boxes, (std::vector<Box>{{"Can not Open device!!!", false}}));
        EXPECT_EQ(link->Connected(), 0);
        EXPECT_FALSE(link->WorkersRunning());
    } else {
        EXPECT_TRUE(ui.boxes.empty());
        EXPECT_EQ(link->Connected(), 1);
        EXPECT_EQ(link->DevicePath(), paths[static_cast<size_t>(c.taken)]);
        EXPECT_TRUE(link->WorkersRunning());
    }
    for (size_t i = 0; i < devices.size(); ++i) {
        SCOPED_TRACE(paths[i]);
        const bool taken = static_cast<int>(i) == c.taken;
        const bool lookedAt = c.taken < 0 || static_cast<int>(i) <= c.taken;
        EXPECT_EQ(devices[i]->SuccessfulOpens(hid::Access::Attributes), lookedAt ? 1 : 0);
        EXPECT_EQ(devices[i]->SuccessfulOpens(hid::Access::Read), taken ? 1 : 0);
        EXPECT_EQ(devices[i]->SuccessfulOpens(hid::Access::Write), taken ? 1 : 0);
        EXPECT_EQ(devices[i]->OpenHandles(), taken ? 2 : 0);  // the attribute probe is closed
    }
}

INSTANTIATE_TEST_SUITE_P(
    Link, Enumeration,
    ::testing::Values(
        EnumerationCase{"KeyboardFirstProcessorThird",
                        {{kKeyboard}, {kMouse}, {{usb::kVendorId1, 0x0009, 0x0100}}},
                        2},
        EnumerationCase{"FirstVendorProduct8", {{{usb::kVendorId1, 0x0008, 0}}}, 0},
        EnumerationCase{"SecondVendorProduct5020", {{{usb::kVendorId2, 0x5020, 0}}}, 0},
        EnumerationCase{"SecondVendorProduct8Refused", {{{usb::kVendorId2, 0x0008, 0}}}, -1},
        EnumerationCase{"SecondVendorProduct9Refused", {{{usb::kVendorId2, 0x0009, 0}}}, -1},
        EnumerationCase{"FirstVendorProduct5020Refused", {{{usb::kVendorId1, 0x5020, 0}}}, -1},
        EnumerationCase{"TwoProcessorsFirstTaken",
                        {{{usb::kVendorId2, 0x5020, 0}}, {{usb::kVendorId1, 0x0008, 0}}},
                        0},
        EnumerationCase{
            "UnreadableAttributesSkipped",
            {{{usb::kVendorId1, 0x0009, 0}, true}, {kKeyboard}, {{usb::kVendorId1, 0x0008, 0}}},
            2},
        EnumerationCase{"NothingPresent", {}, -1}),
    [](const ::testing::TestParamInfo<EnumerationCase>& info) {
        return std::string(info.param.name);
    });

TEST_F(LinkTest, WithoutProcessorAtStartOneBoxAndALaterPlugIsTaken) {
    ASSERT_TRUE(bus.Plug("/sim/hidraw0", sim::MakeKeyboard()));
    link->OpenDevice();
    ASSERT_EQ(ui.boxes, (std::vector<Box>{{"Can not Open device!!!", false}}));
    EXPECT_EQ(ui.registrations, 1);
    EXPECT_FALSE(link->WorkersRunning());

    // Devices that are no processor come and go unnoticed, the keyboard the search looked at too.
    ASSERT_TRUE(bus.Plug("/sim/hidraw2", sim::MakeMouse()));
    ASSERT_TRUE(bus.Unplug("/sim/hidraw0"));
    ASSERT_TRUE(bus.Plug("/sim/hidraw0", sim::MakeKeyboard()));
    Pump();
    EXPECT_EQ(link->Connected(), 0);
    EXPECT_EQ(ui.boxes.size(), 1u);

    auto processor = PlugProcessor("/sim/hidraw1");
    Pump();
    ASSERT_EQ(link->Connected(), 1);
    EXPECT_EQ(link->DevicePath(), "/sim/hidraw1");
    EXPECT_EQ(link->Connections(), 1u);
    EXPECT_TRUE(link->WorkersRunning());
    link->WriteRegister(517, 0x4E200014);
    link->SendCommand(0);
    EXPECT_EQ(link->ChipId(), processor->StatusWord(0));
    EXPECT_EQ(processor->Received().size(), 2u);
    EXPECT_EQ(ui.boxes.size(), 1u);
}

// Plugged in while the user reads the box that says none is there: still taken.
TEST_F(LinkTest, AProcessorPluggedInDuringTheFirstBoxIsTaken) {
    std::shared_ptr<sim::SimProcessor> processor;
    ui.whileBoxIsOpen = [&] { processor = PlugProcessor("/sim/hidraw0"); };
    link->OpenDevice();
    ASSERT_EQ(ui.boxes.size(), 1u);
    Pump();
    ASSERT_EQ(link->Connected(), 1);
    link->SendCommand(0);
    EXPECT_EQ(link->ChipId(), processor->StatusWord(0));
}

struct ReturnCase {
    const char* name;
    const char* path;
    bool otherUnit;    // another processor comes instead of the one removed
    bool mouseBefore;  // a mouse comes first and takes the node number the processor had
};

void PrintTo(const ReturnCase& c, std::ostream* os) {
    *os << c.name;
}

class Return : public LinkTest, public ::testing::WithParamInterface<ReturnCase> {};

TEST_P(Return, AnyProcessorArrivingWhileNoneIsConnectedIsTaken) {
    const ReturnCase& c = GetParam();
    ASSERT_TRUE(bus.Plug("/sim/hidraw0", sim::MakeKeyboard()));
    auto processor = PlugProcessor("/sim/hidraw2");
    link->OpenDevice();
    link->SendCommand(0);
    ASSERT_EQ(link->ChipId(), processor->StatusWord(0));

    bus.Unplug("/sim/hidraw2");
    Pump();
    EXPECT_EQ(link->Connected(), 0);
    EXPECT_EQ(link->ChipId(), 0u);
    EXPECT_FALSE(link->ReadHandleOpen());
    EXPECT_FALSE(link->WriteHandleOpen());

    if (c.mouseBefore) {
        ASSERT_TRUE(bus.Plug("/sim/hidraw9", sim::MakeMouse()));
        Pump();
        EXPECT_EQ(link->Connected(), 0);
    }
    const std::shared_ptr<sim::SimProcessor> back =
        c.otherUnit ? std::make_shared<sim::SimProcessor>(sim::ProcessorConfig{
                          {usb::kVendorId2, 0x5020, 0x0100}, 0x564C4D32, 0x456})
                    : processor;
    ASSERT_TRUE(bus.Plug(c.path, back));
    Pump();
    EXPECT_TRUE(ui.boxes.empty());
    ASSERT_EQ(link->Connected(), 1);
    EXPECT_EQ(link->DevicePath(), c.path);
    EXPECT_EQ(link->Connections(), 2u);  // new to the caller, whichever it is
    EXPECT_EQ(link->LockDevice().Status(), usb::LockStatus::Held);
    // The reader sleeping since the removal reads from the new handle.
    link->SendCommand(0);
    link->SendCommand(1);
    EXPECT_EQ(link->ChipId(), back->StatusWord(0));
    EXPECT_EQ(link->FirmwareVersion(), back->StatusWord(1));
    EXPECT_EQ(back->OpenHandles(), 2);
    EXPECT_TRUE(ui.boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Link, Return,
    ::testing::Values(ReturnCase{"SamePortOtherCase", "/SIM/HIDRAW2", false, false},
                      ReturnCase{"AnotherPort", "/sim/hidraw5", false, false},
                      ReturnCase{"SamePortAnotherNode", "/sim/hidraw2", false, true},
                      ReturnCase{"AnotherProcessorAnotherPort", "/sim/hidraw3", true, false}),
    [](const ::testing::TestParamInfo<ReturnCase>& info) { return std::string(info.param.name); });

// One processor at a time: a second one plugged in meanwhile is not even opened for reading or
// writing while the first stays; once the first is removed, the second is taken.
TEST_F(LinkTest, ASecondProcessorDoesNotTakeTheLinkFromTheFirst) {
    auto first = PlugProcessor("/sim/hidraw0");
    link->OpenDevice();
    ASSERT_EQ(link->Connected(), 1);
    auto second = PlugProcessor(
        "/sim/hidraw1", sim::ProcessorConfig{{usb::kVendorId2, 0x5020, 0x0100}, 0x564C4D32, 0x456});
    Pump();
    EXPECT_EQ(link->DevicePath(), "/sim/hidraw0");
    EXPECT_EQ(link->Connections(), 1u);
    EXPECT_EQ(second->SuccessfulOpens(hid::Access::Read), 0);
    EXPECT_EQ(second->SuccessfulOpens(hid::Access::Write), 0);
    link->SendCommand(0);
    EXPECT_EQ(link->ChipId(), first->StatusWord(0));
    EXPECT_TRUE(second->Received().empty());

    bus.Unplug("/sim/hidraw0");
    Pump();
    ASSERT_EQ(link->Connected(), 1);
    EXPECT_EQ(link->DevicePath(), "/sim/hidraw1");
    EXPECT_EQ(link->Connections(), 2u);
    link->SendCommand(0);
    EXPECT_EQ(link->ChipId(), second->StatusWord(0));
    EXPECT_TRUE(ui.boxes.empty());
}

// A link shut down before any processor came starts no thread for one that comes later: the
// thread would outlive the link.
TEST_F(LinkTest, AnArrivalAfterShutdownStartsNoWorker) {
    link->OpenDevice();
    link->Shutdown();
    PlugProcessor("/sim/hidraw0");
    Pump();
    EXPECT_FALSE(link->WorkersRunning());
    link.reset();
}

TEST_F(LinkTest, AnotherDevicesChangeClearsIdentityAndStatusButKeepsTheLink) {
    auto processor = PlugProcessor("/sim/hidraw0");
    link->OpenDevice();
    link->SendCommand(0);
    link->SendCommand(1);
    ASSERT_NE(link->ChipId(), 0u);
    ASSERT_NE(link->StatusWord(1), 0);

    for (bool plugIn : {true, false}) {
        SCOPED_TRACE(plugIn ? "mouse plugged in" : "mouse removed");
        SeedStatus(*link, *processor, 0x41424344);
        ASSERT_EQ(link->ChipId(), 0x41424344u);
        if (plugIn) {
            ASSERT_TRUE(bus.Plug("/sim/hidraw1", sim::MakeMouse()));
        } else {
            ASSERT_TRUE(bus.Unplug("/sim/hidraw1"));
        }
        Pump();
        EXPECT_EQ(link->ChipId(), 0u);
        for (const int32_t word : link->StatusTable()) EXPECT_EQ(word, 0);
        EXPECT_EQ(link->Connected(), 1);
        EXPECT_EQ(link->DevicePath(), "/sim/hidraw0");
    }

    link->SendCommand(0);
    EXPECT_EQ(link->ChipId(), processor->StatusWord(0));
    EXPECT_EQ(processor->SuccessfulOpens(hid::Access::Read), 1);
    EXPECT_TRUE(ui.boxes.empty());
}

struct ChangeCase {
    const char* name;
    bool connected;
    uint32_t eventType;
    bool withData;
    uint32_t deviceType;
    bool samePath;
};

void PrintTo(const ChangeCase& c, std::ostream* os) {
    *os << c.name;
}

class DeviceChange : public LinkTest, public ::testing::WithParamInterface<ChangeCase> {};

// Events that must do nothing beyond clearing the identity and the status words.
TEST_P(DeviceChange, ClearsIdentityOnly) {
    const ChangeCase& c = GetParam();
    auto processor = PlugProcessor("/sim/hidraw0");
    link->OpenDevice();
    ASSERT_EQ(link->Connected(), 1);
    if (!c.connected) {
        bus.Unplug("/sim/hidraw0");
        Pump();
        // Back on the bus, unnoticed: a wrong reconnection would find it.
        ASSERT_TRUE(bus.Plug("/sim/hidraw0", processor));
        bus.TakeEvents();
    }
    const int reads = processor->SuccessfulOpens(hid::Access::Read);
    TraceCapture capture;
    // Only a connected link can be given an identity; a disconnected one lost it at the removal.
    if (c.connected) {
        SeedStatus(*link, *processor, 0x11);
        ASSERT_EQ(link->ChipId(), 0x11u);
    }

    const usb::DeviceBroadcast broadcast{c.deviceType,
                                         c.samePath ? "/SIM/hidraw0" : "/sim/hidraw1"};
    EXPECT_TRUE(link->OnDeviceChange(c.eventType, c.withData ? &broadcast : nullptr));

    EXPECT_EQ(link->ChipId(), 0u);
    for (const int32_t word : link->StatusTable()) EXPECT_EQ(word, 0);
    EXPECT_EQ(link->Connected(), c.connected ? 1 : 0);
    EXPECT_EQ(link->ReadHandleOpen(), c.connected);
    EXPECT_EQ(processor->SuccessfulOpens(hid::Access::Read), reads);
    EXPECT_TRUE(ui.boxes.empty());
    for (const std::string& text : capture.Texts()) {
        EXPECT_NE(text, "device plug in\n");
        EXPECT_NE(text, "device plug out\n");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Link, DeviceChange,
    ::testing::Values(
        ChangeCase{"ArrivalWhileConnected", true, hid::kDeviceArrival, true, 5, true},
        ChangeCase{"RemovalOfAnotherPath", true, hid::kDeviceRemoveComplete, true, 5, false},
        ChangeCase{"RemovalNotADeviceInterface", true, hid::kDeviceRemoveComplete, true, 3, true},
        ChangeCase{"RemovalWithoutData", true, hid::kDeviceRemoveComplete, false, 5, true},
        ChangeCase{"OtherEventType", true, 0x0007, true, 5, true},
        ChangeCase{"RemovalWhileDisconnected", false, hid::kDeviceRemoveComplete, true, 5, true},
        ChangeCase{"ArrivalOfAnotherPath", false, hid::kDeviceArrival, true, 5, false},
        ChangeCase{"ArrivalNotADeviceInterface", false, hid::kDeviceArrival, true, 3, true}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

// The kernel frees a hidraw node only when its last file closes, so a handle kept after the removal
// makes the returning processor another node.
TEST_F(LinkTest, RemovedProcessorKeepsNoHandleUntilItReturns) {
    auto processor = PlugProcessor("/sim/hidraw0");
    link->OpenDevice();
    ASSERT_EQ(processor->OpenHandles(), 2);
    ASSERT_TRUE(processor->WaitUntilDrained());  // the reader waits in Read

    bus.Unplug("/sim/hidraw0");
    Pump();
    ASSERT_EQ(link->Connected(), 0);
    // The reader's Read ends as Gone on a thread of its own; allow it a while to let go.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (processor->OpenHandles() != 0 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(processor->OpenHandles(), 0);

    ASSERT_TRUE(bus.Plug("/sim/hidraw0", processor));
    Pump();
    EXPECT_EQ(link->Connected(), 1);
    EXPECT_EQ(processor->OpenHandles(), 2);
}

TEST_F(LinkTest, ReturnThatCannotBeOpenedShowsTheBox) {
    auto processor = PlugProcessor("/sim/hidraw0");
    link->OpenDevice();
    bus.Unplug("/sim/hidraw0");
    Pump();
    processor->SetAttributesFail(true);
    ASSERT_TRUE(bus.Plug("/sim/hidraw0", processor));

    const std::vector<hid::DeviceEvent> events = bus.TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    const usb::DeviceBroadcast broadcast{usb::kDevTypDeviceInterface, events[0].path};
    EXPECT_FALSE(link->OnDeviceChange(events[0].type, &broadcast));
    EXPECT_EQ(ui.boxes, (std::vector<Box>{{"Can not Open device!!!", false}}));
    EXPECT_EQ(link->Connected(), 0);
}

TEST_F(LinkTest, FailedWriteOpenGivesWriteErrorOnEverySend) {
    auto processor = PlugProcessor("/sim/hidraw0");
    processor->SetOpenWriteFails(true);
    link->OpenDevice();
    ASSERT_TRUE(ui.boxes.empty());
    ASSERT_EQ(link->Connected(), 1);

    link->WriteRegister(517, 0x4E200014);
    link->SendCommand(7);
    EXPECT_EQ(link->SendReport(false, 514, 0x55555555), 0);

    const Box writeError{"Write Error", true};
    EXPECT_EQ(ui.boxes, (std::vector<Box>{writeError, writeError, writeError}));
    EXPECT_TRUE(processor->Received().empty());
    EXPECT_EQ(link->WriteBusy(), 0);
    EXPECT_EQ(link->Connected(), 1);
}

// The trace lines are the diagnostics a developer reads; only debug builds have them.
TEST_F(LinkTest, TraceOfConnectionExchangeAndRemoval) {
    if (!trace::Enabled()) GTEST_SKIP() << "trace lines are compiled out";
    ASSERT_TRUE(bus.Plug("/sim/hidraw0", sim::MakeKeyboard()));
    auto processor = PlugProcessor("/sim/hidraw1");
    TraceCapture capture;
    char id[64];
    std::snprintf(id, sizeof id, "ID:%X,9,100\n", static_cast<unsigned>(usb::kVendorId1));

    link->OpenDevice();
    EXPECT_EQ(capture.Texts(),
              (std::vector<std::string>{"looking for HID Device...\r\n", "ID:1234,1,100\n", id,
                                        "Found my device.\n", "open ok\n", "open ok\n",
                                        "Found device.\n"}));
    for (const trace::Line& line : capture.Lines()) EXPECT_EQ(line.file, "src/usb");

    capture.Clear();
    link->SendCommand(0);
    link->SendCommand(1);
    ASSERT_TRUE(processor->WaitUntilDrained());
    std::vector<std::string> texts = capture.Texts();
    // The writer's line falls anywhere among the reader's.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Send finished.\n"), 2);
    std::erase(texts, "Send finished.\n");
    EXPECT_EQ(texts,
              (std::vector<std::string>{
                  "usb event[9]\n", "back: reg=0x0, dat=0xffffffff\n", "ACK OK\n", "usb event[9]\n",
                  "back: reg=0x80000000, dat=0x564c4d31\n", "RTN OK\n", "chipID:0x564c4d31\n",
                  "usb event[9]\n", "back: reg=0x0, dat=0xffffffff\n", "ACK OK\n", "usb event[9]\n",
                  "back: reg=0x80000001, dat=0x123\n", "RTN OK\n", "tbVer:0x123\n"}));

    capture.Clear();
    bus.Unplug("/sim/hidraw1");
    Pump();
    ASSERT_TRUE(bus.Plug("/sim/hidraw1", processor));
    Pump();
    texts = capture.Texts();
    // The reader's lines interleave: it may trace its cancelled read, and, when it looks between
    // Connected going to 1 and the read open, the missing handle (it then sleeps until the
    // connection signals). The handler's lines are these, in this order.
    std::erase_if(texts, [](const std::string& t) {
        return t.rfind("usb event[", 0) == 0 || t == "无效的读报告句柄，可能是打开设备时失败";
    });
    // Only the device that arrived is looked at.
    EXPECT_EQ(texts, (std::vector<std::string>{"device plug out\n", id, "device plug in\n",
                                               "Found my device.\n", "open ok\n", "open ok\n",
                                               "Found device.\n"}));
}

TEST_F(LinkTest, TraceOfFailedOpensAndOfAShortTransfer) {
    if (!trace::Enabled()) GTEST_SKIP() << "trace lines are compiled out";
    auto processor = PlugProcessor("/sim/hidraw0");
    processor->SetOpenReadFails(true);
    TraceCapture capture;
    link->OpenDevice();
    ASSERT_EQ(link->Connected(), 1);
    EXPECT_TRUE(capture.WaitFor("无效的读报告句柄，可能是打开设备时失败"));
    std::vector<std::string> texts = capture.Texts();
    ASSERT_GE(texts.size(), 5u);
    EXPECT_EQ(texts[2], "Found my device.\n");
    EXPECT_EQ(texts[3], "open error\n");
    EXPECT_EQ(texts[4], "open ok\n");

    // A later connection with a working read handle: an 8-byte transfer is traced and dropped.
    bus.Unplug("/sim/hidraw0");
    Pump();
    processor->SetOpenReadFails(false);
    ASSERT_TRUE(bus.Plug("/sim/hidraw0", processor));
    Pump();
    ASSERT_EQ(link->Connected(), 1);
    ASSERT_TRUE(processor->WaitUntilDrained());
    capture.Clear();
    std::vector<uint8_t> shortTransfer = Transfer(0, 0xFFFFFFFF);
    shortTransfer.pop_back();
    processor->InjectInput(shortTransfer);
    ASSERT_TRUE(processor->WaitUntilDrained());
    EXPECT_EQ(capture.Texts(), (std::vector<std::string>{"usb event[8]\n"}));
}

}  // namespace
// Two nodes are two devices to udev, which may tell of the processor's return under a new node
// before the old node's removal; the return must not be lost in between.
TEST_F(LinkTest, AReturnToldBeforeTheRemovalIsTakenBack) {
    auto processor = PlugProcessor("/sim/hidraw0");
    link->OpenDevice();
    ASSERT_EQ(link->Connected(), 1);
    ASSERT_EQ(link->Connections(), 1);

    bus.Unplug("/sim/hidraw0");
    ASSERT_TRUE(bus.Plug("/sim/hidraw0", processor));
    std::vector<hid::DeviceEvent> events = bus.TakeEvents();
    ASSERT_EQ(events.size(), 2u);
    std::swap(events[0], events[1]);  // the arrival first
    for (const hid::DeviceEvent& e : events) {
        const usb::DeviceBroadcast broadcast{usb::kDevTypDeviceInterface, e.path};
        link->OnDeviceChange(e.type, &broadcast);
    }
    EXPECT_EQ(link->Connected(), 1);
    EXPECT_EQ(link->Connections(), 2);  // a new connection: the whole state goes out again
    EXPECT_TRUE(ui.boxes.empty());
}

// A removal with nothing listed again keeps the processor's path, so its later return is known.
TEST_F(LinkTest, ARemovalKeepsThePathForTheReturn) {
    ASSERT_TRUE(bus.Plug("/sim/hidraw0", sim::MakeKeyboard()));
    auto processor = PlugProcessor("/sim/hidraw1");
    link->OpenDevice();
    const std::string path = link->DevicePath();
    bus.Unplug("/sim/hidraw1");
    Pump();
    EXPECT_EQ(link->Connected(), 0);
    EXPECT_EQ(link->DevicePath(), path);
    ASSERT_TRUE(bus.Plug("/sim/hidraw1", processor));
    Pump();
    EXPECT_EQ(link->Connected(), 1);
}

}  // namespace velmora_test
