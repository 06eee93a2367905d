// Sending register reports, sorting the answers, and the ends of the two worker threads.
#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "linktest.h"

namespace velmora_test {
namespace {

constexpr uint32_t kMarker = 0x5A5A5A5A;

struct ExchangeCase {
    const char* name;
    usb::WaitMode mode;
    bool command;
    uint32_t address;
    uint32_t data;
    int storedIndex;  // -1: a register write, nothing stored
    uint32_t deviceWord;
};

void PrintTo(const ExchangeCase& c, std::ostream* os) {
    *os << c.name;
}

class Exchange : public ConnectedLink, public ::testing::WithParamInterface<ExchangeCase> {};

TEST_P(Exchange, SendsOneReportAndReturnsOnItsAnswers) {
    const ExchangeCase& c = GetParam();
    link->SetWaitMode(c.mode);
    if (c.storedIndex >= 0) processor->SetStatusWord(c.storedIndex, c.deviceWord);
    const uint32_t sentAddress = c.address | (c.command ? usb::kCommandFlag : 0u);

    EXPECT_EQ(link->SendReport(c.command, c.address, c.data), 1);

    const std::vector<sim::ReceivedReport> received = processor->Received();
    ASSERT_EQ(received.size(), 1u);
    const usb::ReportBytes expected = usb::EncodeReport({sentAddress, c.data});
    EXPECT_EQ(received[0].bytes, std::vector<uint8_t>(expected.begin(), expected.end()));
    EXPECT_EQ(link->OutReport(), expected);
    EXPECT_EQ(link->LastAddress(), sentAddress);
    EXPECT_EQ(link->AckCount(), 1);
    EXPECT_EQ(link->RtnCount(), 1);
    if (c.storedIndex >= 0) {
        // Visible as soon as SendReport returns: the tick reads it right after.
        EXPECT_EQ(static_cast<uint32_t>(link->StatusWord(static_cast<size_t>(c.storedIndex))),
                  c.deviceWord);
    } else {
        EXPECT_EQ(processor->Band(), c.data);
    }
    if (c.mode == usb::WaitMode::Event) {
        // The wait also saw the write complete, so the next report is not refused as busy.
        EXPECT_EQ(link->WriteBusy(), 0);
        EXPECT_EQ(link->SendReport(true, 1, 0), 1);
        EXPECT_TRUE(ui.boxes.empty());
    }

    EXPECT_EQ(ui.ranges.front(), std::make_pair(0, 300));
    EXPECT_EQ(ui.steps.front(), 1);
    ASSERT_GE(ui.positions.size(), 3u);  // 0, at least one slice, 0
    EXPECT_EQ(ui.positions.front(), 0);
    EXPECT_EQ(ui.positions.back(), 0);
    for (int pos : ui.positions) {
        EXPECT_GE(pos, 0);
        EXPECT_LE(pos, 1000);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Link, Exchange,
    ::testing::Values(ExchangeCase{"Command7", usb::WaitMode::Event, true, 7, 0, 7, 0x00800100},
                      ExchangeCase{"Command8", usb::WaitMode::Event, true, 8, 0, 8, 0x003403E8},
                      ExchangeCase{"Register517", usb::WaitMode::Event, false, 517, 0x4E200014, -1,
                                   0},
                      ExchangeCase{"Command7SleepingWait", usb::WaitMode::SleepSteps10ms, true, 7,
                                   0, 7, 0x00800100},
                      ExchangeCase{"Register517SleepingWait", usb::WaitMode::SleepSteps10ms, false,
                                   517, 0x0FA00064, -1, 0}),
    [](const ::testing::TestParamInfo<ExchangeCase>& info) {
        return std::string(info.param.name);
    });

TEST_F(LinkTest, WithoutConnectionNothingIsSent) {
    auto processor =
        std::make_shared<sim::SimProcessor>(sim::ProcessorConfig{{usb::kVendorId2, 0x0008, 0}});
    ASSERT_TRUE(bus.Plug("/sim/hidraw0", processor));
    link->OpenDevice();
    ASSERT_EQ(ui.boxes.size(), 1u);

    link->WriteRegister(517, 0x4E200014);
    link->SendCommand(0);
    EXPECT_EQ(ui.boxes.size(), 1u);  // the two quiet senders show nothing
    EXPECT_EQ(link->SendReport(true, 0, 0), 0);
    EXPECT_EQ(ui.boxes.back(), (Box{"Can not open device", true}));
    EXPECT_TRUE(processor->Received().empty());
    EXPECT_TRUE(ui.positions.empty());
}

// A write that never completes: the wait runs to its bound, the report counts as under way, the
// next one is refused as busy, and closing the link still ends the writer blocked in that write.
TEST_F(ConnectedLink, PendingWriteMakesTheNextSendBusyAndDoesNotHoldUpTheEnd) {
    processor->SetWriteHangs(true);

    EXPECT_EQ(link->SendReport(true, 7, 0), 1);
    EXPECT_EQ(link->WriteBusy(), 1);
    EXPECT_EQ(link->AckCount(), 0);
    ASSERT_FALSE(ui.positions.empty());
    EXPECT_EQ(ui.positions.back(), 0);
    EXPECT_LE(*std::max_element(ui.positions.begin(), ui.positions.end()), 1000);

    link->SendCommand(8);
    EXPECT_EQ(link->SendReport(false, 517, 0x4E200014), 0);
    EXPECT_EQ(ui.boxes, (std::vector<Box>{{"write busy", true}}));  // once for the one write
    EXPECT_TRUE(processor->Received().empty());
    EXPECT_EQ(link->LastAddress(), 0x80000007u);

    link.reset();  // writer blocked in Write, reader blocked in Read
    EXPECT_EQ(processor->OpenHandles(), 0);
}

// Hang guard only: the writer lets go of a write that ended on a thread of its own.
bool WaitUntilWriteEnds(const usb::UsbLink& link) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (link.WriteBusy() != 0) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A box that closes lets the caller try again at once, into the same stuck write: the user hears
// of it once, however often the caller tries, until a write goes through or a new connection
// starts. A stuck write that ends by failing is no sign that the device takes reports again.
TEST_F(ConnectedLink, AStuckWriteShowsOneBoxUntilAWriteGoesThrough) {
    uint32_t data = 0x4E200000;
    // A report goes out and sticks; the caller does not wait for it.
    const auto stick = [&] {
        processor->SetWriteHangs(true);
        ASSERT_TRUE(link->BeginReport(false, sim::kRegisterBand, ++data));
        link->EndReport();
        ASSERT_TRUE(processor->WaitUntilWriteHeld());
    };
    // The caller tries again after every OK.
    const auto retry = [&] {
        for (int i = 0; i < 5; ++i) EXPECT_FALSE(link->BeginReport(true, 7, 0));
    };
    const Box busy{"write busy", true};
    struct Step {
        const char* what;
        std::function<void()> act;
        size_t boxes;  // "write busy" boxes shown so far
    };
    const Step steps[] = {
        {"stuck", [&] { stick(), retry(); }, 1},
        {"ended by failing, stuck again",
         [&] {
             processor->EndWriteHang(false);
             ASSERT_TRUE(WaitUntilWriteEnds(*link));
             stick();
             retry();
         },
         1},
        {"taken late, then one that goes through, stuck again",
         [&] {
             processor->EndWriteHang(true);
             ASSERT_TRUE(WaitUntilWriteEnds(*link));
             EXPECT_EQ(processor->Band(), data);  // what stuck did go out
             EXPECT_EQ(link->SendReport(false, sim::kRegisterBand, ++data), 1);
             EXPECT_EQ(processor->Band(), data);
             stick();
             retry();
         },
         2},
        {"replugged, stuck on the new connection",
         [&] {
             ASSERT_TRUE(bus.Unplug("/sim/hidraw0"));
             ASSERT_TRUE(WaitUntilWriteEnds(*link));
             Pump();
             processor->SetWriteHangs(false);
             ASSERT_TRUE(bus.Plug("/sim/hidraw0", processor));
             Pump();
             ASSERT_EQ(link->Connected(), 1);
             stick();
             retry();
         },
         3},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        EXPECT_EQ(ui.boxes, std::vector<Box>(step.boxes, busy));
    }
}

// The panel running without its window: no box whatever goes wrong.
TEST(LinkQuiet, QuietShowsNoBox) {
    using Unit = std::shared_ptr<sim::SimProcessor>;
    using Step = std::function<void(sim::SimBus&, const Unit&, usb::UsbLink&)>;
    struct Case {
        const char* name;
        Step setup;  // up to the moment before the box, boxes on
        Step act;
        Box box;
    };
    const Case cases[] = {
        {"NothingThereAtStart",
         [](sim::SimBus& bus, const Unit&, usb::UsbLink&) { bus.Unplug("/sim/hidraw0"); },
         [](sim::SimBus&, const Unit&, usb::UsbLink& link) { link.OpenDevice(); },
         {"Can not Open device!!!", false}},
        {"SentWhileNoneIsConnected",
         [](sim::SimBus& bus, const Unit&, usb::UsbLink& link) {
             link.OpenDevice();
             ASSERT_TRUE(bus.Unplug("/sim/hidraw0"));
             DeliverEvents(bus, link);
         },
         [](sim::SimBus&, const Unit&, usb::UsbLink& link) {
             EXPECT_EQ(link.SendReport(true, 0, 0), 0);
         },
         {"Can not open device", true}},
        {"WriteOpenFailed",
         [](sim::SimBus&, const Unit& p, usb::UsbLink& link) {
             p->SetOpenWriteFails(true);
             link.OpenDevice();
         },
         [](sim::SimBus&, const Unit&, usb::UsbLink& link) {
             EXPECT_EQ(link.SendReport(true, 0, 0), 0);
         },
         {"Write Error", true}},
        {"StuckWrite",
         [](sim::SimBus&, const Unit& p, usb::UsbLink& link) {
             link.OpenDevice();
             p->SetWriteHangs(true);
             ASSERT_TRUE(link.BeginReport(true, 7, 0));
             link.EndReport();
             ASSERT_TRUE(p->WaitUntilWriteHeld());
         },
         [](sim::SimBus&, const Unit&, usb::UsbLink& link) {
             EXPECT_FALSE(link.BeginReport(true, 8, 0));
         },
         {"write busy", true}},
        {"OursBackButNotIdentified",
         [](sim::SimBus& bus, const Unit& p, usb::UsbLink& link) {
             link.OpenDevice();
             ASSERT_TRUE(bus.Unplug("/sim/hidraw0"));
             DeliverEvents(bus, link);
             p->SetAttributesFail(true);
         },
         [](sim::SimBus& bus, const Unit& p, usb::UsbLink& link) {
             ASSERT_TRUE(bus.Plug("/sim/hidraw0", p));
             DeliverEvents(bus, link);
         },
         {"Can not Open device!!!", false}},
    };
    for (const Case& c : cases) {
        for (const bool quiet : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (quiet ? ", quiet" : ", boxes on"));
            sim::SimBus bus;
            auto processor = std::make_shared<sim::SimProcessor>();
            ASSERT_TRUE(bus.Plug("/sim/hidraw0", processor));
            FakeUi ui;
            usb::UsbLink link(bus, ui);
            c.setup(bus, processor, link);
            ui.boxes.clear();
            link.SetQuiet(quiet);
            c.act(bus, processor, link);
            EXPECT_EQ(ui.boxes, quiet ? std::vector<Box>{} : std::vector<Box>{c.box});
        }
    }
}

// A stuck write met while quiet is told of once the window is back, once.
TEST_F(ConnectedLink, AStuckWriteMetWhileQuietIsToldOnceBoxesAreBack) {
    processor->SetWriteHangs(true);
    ASSERT_TRUE(link->BeginReport(true, 7, 0));
    link->EndReport();
    ASSERT_TRUE(processor->WaitUntilWriteHeld());
    link->SetQuiet(true);
    EXPECT_FALSE(link->BeginReport(true, 8, 0));
    EXPECT_TRUE(ui.boxes.empty());
    link->SetQuiet(false);
    EXPECT_FALSE(link->BeginReport(true, 8, 0));
    EXPECT_FALSE(link->BeginReport(true, 8, 0));
    EXPECT_EQ(ui.boxes, (std::vector<Box>{{"write busy", true}}));
}

// Random input as fast as the reader takes it: the answers still get through, nothing random
// passes for them, and the end comes although the reader never waits in Read.
TEST_F(ConnectedLink, FloodOfRandomInputNeitherBlocksExchangesNorTheEnd) {
    processor->SetFlood(true, 7);
    for (uint32_t i = 0; i < 20; ++i) {
        EXPECT_EQ(link->SendReport(false, sim::kRegisterBand, 0x4E200000u + i), 1);
        EXPECT_EQ(link->AckCount(), 1);
        EXPECT_EQ(link->RtnCount(), 1);
    }
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_EQ(processor->Received().size(), 20u);
    link.reset();
    EXPECT_EQ(processor->OpenHandles(), 0);
}

TEST(LinkLifetime, DestroyingTheLinkEndsBothThreadsInEveryState) {
    enum class State { ReadPending, Disconnected, ReadOpenFailed, ShutDownTwice };
    for (State state :
         {State::ReadPending, State::Disconnected, State::ReadOpenFailed, State::ShutDownTwice}) {
        SCOPED_TRACE(static_cast<int>(state));
        sim::SimBus bus;
        FakeUi ui;
        auto processor = std::make_shared<sim::SimProcessor>();
        processor->SetOpenReadFails(state == State::ReadOpenFailed);
        ASSERT_TRUE(bus.Plug("/sim/hidraw0", processor));
        auto link = std::make_unique<usb::UsbLink>(bus, ui);
        link->OpenDevice();
        ASSERT_TRUE(link->WorkersRunning());

        switch (state) {
            case State::ReadPending:
                link->SendCommand(0);
                ASSERT_TRUE(processor->WaitUntilDrained());  // the reader is back in Read
                break;
            case State::Disconnected:
                bus.Unplug("/sim/hidraw0");
                DeliverEvents(bus, *link);
                ASSERT_EQ(link->Connected(), 0);
                break;
            case State::ReadOpenFailed:
                break;
            case State::ShutDownTwice:
                link->Shutdown();
                link->Shutdown();
                EXPECT_FALSE(link->WorkersRunning());
                // Too late to send: no box, no wait for answers that cannot come, not busy.
                EXPECT_EQ(link->SendReport(true, 0, 0), 0);
                EXPECT_EQ(link->WriteBusy(), 0);
                EXPECT_TRUE(ui.boxes.empty());
                break;
        }
        link.reset();
        EXPECT_EQ(processor->OpenHandles(), 0);
    }
}

struct AnswerCase {
    const char* name;
    uint32_t lastAddress;  // what SendReport sent before the answer
    std::vector<uint8_t> transfer;
    int acks;
    int echoes;
    int storedIndex;  // -1: nothing stored
    uint32_t storedValue;
    bool chipId;           // storedValue also goes to ChipId
    bool firmwareVersion;  // its low 12 bits go to FirmwareVersion
};

void PrintTo(const AnswerCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<uint8_t> WithReportNumber(std::vector<uint8_t> bytes, uint8_t number) {
    bytes[0] = number;
    return bytes;
}

class AnswerSorting : public ConnectedLink, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(AnswerSorting, CountsAndStoresAsTheTableSays) {
    const AnswerCase& c = GetParam();
    SeedStatus(*link, *processor, kMarker);
    // The report is out and the device keeps its own answers back: the transfer is the answer.
    processor->SetNoAnswer(true);
    ASSERT_TRUE(link->BeginReport((c.lastAddress & usb::kCommandFlag) != 0,
                                  c.lastAddress & ~usb::kCommandFlag, 0));
    ASSERT_EQ(link->LastAddress(), c.lastAddress);

    processor->InjectInput(c.transfer);
    ASSERT_TRUE(processor->WaitUntilDrained());

    EXPECT_EQ(link->AckCount(), c.acks);
    EXPECT_EQ(link->RtnCount(), c.echoes);
    for (int i = 0; i < usb::kStatusWords; ++i) {
        const uint32_t expected = i == c.storedIndex ? c.storedValue : kMarker;
        EXPECT_EQ(static_cast<uint32_t>(link->StatusWord(static_cast<size_t>(i))), expected)
            << "word " << i;
    }
    EXPECT_EQ(link->ChipId(), c.chipId ? c.storedValue : kMarker);
    EXPECT_EQ(link->FirmwareVersion(), (c.firmwareVersion ? c.storedValue : kMarker) & 0xFFF);
    link->EndReport();
}

// Every open file of the node reads every answer, also those to another program's reports. What
// comes while no report of the link's is out is neither counted nor stored: neither the other
// program's identification nor its filter words, nor a late answer to a report already given up.
TEST_F(ConnectedLink, AnswersWhileNoReportIsOutAreNotOurs) {
    SeedStatus(*link, *processor, kMarker);
    const int acks = link->AckCount();
    const int echoes = link->RtnCount();
    for (const auto& transfer :
         {Transfer(0, 0xFFFFFFFF), Transfer(0x80000000, 0x50414E4C), Transfer(0x80000001, 0x456),
          Transfer(0x80000007, 0x00FFFF00), Transfer(0x80000008, 0x003403E8),
          Transfer(0x80000000 | 31, 0x1)}) {
        processor->InjectInput(transfer);
    }
    ASSERT_TRUE(processor->WaitUntilDrained());
    EXPECT_EQ(link->AckCount(), acks);
    EXPECT_EQ(link->RtnCount(), echoes);
    EXPECT_EQ(link->ChipId(), kMarker);
    EXPECT_EQ(link->FirmwareVersion(), kMarker & 0xFFF);
    for (int i = 0; i < usb::kStatusWords; ++i) {
        EXPECT_EQ(static_cast<uint32_t>(link->StatusWord(static_cast<size_t>(i))), kMarker) << i;
    }

    // The same answers while a report of ours is out are ours.
    processor->SetNoAnswer(true);
    ASSERT_TRUE(link->BeginReport(true, 0, 0));
    processor->InjectInput(Transfer(0x80000000, 0x50414E4C));
    ASSERT_TRUE(processor->WaitUntilDrained());
    EXPECT_EQ(link->ChipId(), 0x50414E4Cu);
    EXPECT_EQ(link->RtnCount(), 1);
    link->EndReport();
}

INSTANTIATE_TEST_SUITE_P(
    Link, AnswerSorting,
    ::testing::Values(
        AnswerCase{"Acknowledgement", 0x80000007, Transfer(0, 0xFFFFFFFF), 1, 0, -1, 0, false,
                   false},
        AnswerCase{"StatusReplyIsTheEcho", 0x80000007, Transfer(0x80000007, 0x00810000), 0, 1, 7,
                   0x00810000, false, false},
        AnswerCase{"EchoOfARegisterWrite", 517, Transfer(517, 0x4E200014), 0, 1, -1, 0, false,
                   false},
        AnswerCase{"AllOnesWithBit31IsAnAckAndStored", 0x80000000, Transfer(0x80000000, 0xFFFFFFFF),
                   1, 0, 0, 0xFFFFFFFF, true, false},
        AnswerCase{"ChipIdReply", 0x80000000, Transfer(0x80000000, 0x41424344), 0, 1, 0, 0x41424344,
                   true, false},
        AnswerCase{"Bits5To0Equal32FillWord0Only", 0x80000007, Transfer(0x80000020, 0x41424344), 0,
                   0, 0, 0x41424344, false, false},
        AnswerCase{"Bits5To0Equal33FillWord1Only", 0x80000007, Transfer(0x80000021, 0x00000456), 0,
                   0, 1, 0x00000456, false, false},
        AnswerCase{"FirmwareKeepsTheLow12Bits", 0x80000001, Transfer(0x80000001, 0x00012345), 0, 1,
                   1, 0x00012345, false, true},
        AnswerCase{"Register514ReplyIsAnEchoWhateverItsData", 514, Transfer(514, 0xFFFFFFFF), 0, 1,
                   -1, 0, false, false},
        AnswerCase{"Bits10To6SetIsNoStatusReply", 0x80000007, Transfer(0x800000C7, 0x5), 0, 0, -1,
                   0, false, false},
        AnswerCase{"UnrelatedReportCountsNothing", 517, Transfer(0x203, 0x1), 0, 0, -1, 0, false,
                   false},
        AnswerCase{"ReportNumberNotLookedAt", 0x80000007,
                   WithReportNumber(Transfer(0, 0xFFFFFFFF), 3), 1, 0, -1, 0, false, false},
        AnswerCase{"EightByteTransferIgnored", 0x80000007,
                   Resized(Transfer(0x80000007, 0xFFFFFFFF), 8), 0, 0, -1, 0, false, false},
        AnswerCase{"TenByteTransferIgnored", 0x80000000,
                   Resized(Transfer(0x80000000, 0xFFFFFFFF), 10), 0, 0, -1, 0, false, false}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmora_test
