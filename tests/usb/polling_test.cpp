// The device part of the polling tick, and the tick's exchange as steps, free of the window so that
// they run under ThreadSanitizer.
#include <poll.h>

#include <functional>
#include <optional>
#include <thread>

#include "linktest.h"
#include "usb/tickexchange.h"

namespace velmora_test {
namespace {

constexpr uint32_t kCmd = usb::kCommandFlag;
constexpr uint32_t kAllFilterWords = 0x00FFFF00u;

std::vector<uint32_t> SentAddresses(sim::SimProcessor& p) {
    std::vector<uint32_t> out;
    for (const auto& r : p.Received()) out.push_back(r.address);
    p.ClearReceived();
    return out;
}

std::vector<uint32_t> IdentificationCommands() {
    std::vector<uint32_t> s = {kCmd | 0, kCmd | 1};
    for (uint32_t j = 8; j <= 23; ++j) s.push_back(kCmd | j);
    return s;
}

using PollingTest = ConnectedLink;

TEST_F(PollingTest, IdentifiesThenPollsTheChangeMask) {
    link->PollStatus();
    EXPECT_EQ(SentAddresses(*processor), IdentificationCommands());
    EXPECT_EQ(link->ChipId(), 0x564C4D31u);
    EXPECT_EQ(link->FirmwareVersion(), 0x123u);

    struct Case {
        uint32_t mask;
        std::vector<uint32_t> sent;
        uint32_t maskAfter;
    };
    const Case cases[] = {
        {(1u << 8) | (1u << 23), {kCmd | 7, kCmd | 8, kCmd | 23}, 0},
        {1u << 5, {kCmd | 7}, 1u << 5},
        {0, {kCmd | 7}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mask);
        processor->SetStatusWord(7, c.mask);
        link->PollStatus();
        EXPECT_EQ(SentAddresses(*processor), c.sent);
        EXPECT_EQ(static_cast<uint32_t>(link->StatusWord(7)), c.maskAfter);
    }
    EXPECT_TRUE(ui.boxes.empty());
}

TEST_F(PollingTest, UnansweredIdentificationSkipsTheFilterWords) {
    processor->SetNoAnswer(true);
    link->PollStatus();
    EXPECT_EQ(SentAddresses(*processor), (std::vector<uint32_t>{kCmd | 0, kCmd | 1}));
    EXPECT_EQ(link->ChipId(), 0u);
    processor->SetNoAnswer(false);
    link->PollStatus();
    EXPECT_EQ(SentAddresses(*processor), IdentificationCommands());
}

TEST_F(PollingTest, NothingIsSentWhileDisconnected) {
    link->CloseDevice();
    link->PollStatus();
    EXPECT_TRUE(SentAddresses(*processor).empty());
    EXPECT_TRUE(ui.boxes.empty());
}

// The reader stores change masks while the polling thread clears bits of the same word.
TEST_F(PollingTest, MaskStoresFromTheReaderRaceTheClearingSafely) {
    link->PollStatus();
    processor->ClearReceived();
    // The live canceller flags words of its own while the test's masks come in.
    link->WriteRegister(sim::kRegisterBypass, 0xA5A5A5A5);
    for (int round = 0; round < 50; ++round) {
        const uint32_t mask = (1u << (8 + round % 16)) | (1u << 30);
        processor->InjectInput(Transfer(kCmd | 7, mask),
                               std::chrono::microseconds(50 * (round % 5)));
        processor->SetStatusWord(7, mask);
        link->PollStatus();
    }
    // Bit 30 is never a filter word: nothing clears it.
    EXPECT_NE(static_cast<uint32_t>(link->StatusWord(7)) & (1u << 30), 0u);
    EXPECT_EQ(link->Connected(), 1);
    EXPECT_TRUE(ui.boxes.empty());
}

// Drives a tick the way the window does: woken by the answer descriptor, or after a slice.
void RunToEnd(usb::UsbLink& link, usb::TickExchange& tick) {
    while (tick.Running()) {
        pollfd p{link.AnswerFd(), POLLIN, 0};
        poll(&p, 1, static_cast<int>(usb::kWaitSlice.count()));
        link.DrainAnswerFd();
        tick.Advance();
    }
}

class TickExchangeTest : public ConnectedLink {
  protected:
    // The writes the tick hands over after the poll; counts how often it was asked.
    usb::TickExchange::Pushes Pushes(velmora::Writes writes) {
        return [this, writes] {
            ++pushesAsked;
            chipIdWhenAsked = link->ChipId();
            return writes;
        };
    }

    usb::TickExchange tick{*link};
    int pushesAsked = 0;
    uint32_t chipIdWhenAsked = 0;
};

TEST_F(TickExchangeTest, SendsThePollThenThePushesEachAfterItsAnswers) {
    ASSERT_GE(link->AnswerFd(), 0);
    tick.Start(Pushes({{false, 517, 0x4E200014}, {true, 5, 0}}));
    tick.Advance();
    EXPECT_TRUE(tick.Running());  // the first report waits for its answers, not the caller
    RunToEnd(*link, tick);
    std::vector<uint32_t> expected = IdentificationCommands();
    expected.push_back(517);
    expected.push_back(kCmd | 5);
    EXPECT_EQ(SentAddresses(*processor), expected);
    EXPECT_EQ(pushesAsked, 1);
    EXPECT_EQ(chipIdWhenAsked, 0x564C4D31u);  // asked once the poll had identified the processor
    EXPECT_EQ(processor->Band(), 0x4E200014u);
    EXPECT_EQ(link->WriteBusy(), 0);
    EXPECT_EQ(ui.positions.back(), 0);
    EXPECT_TRUE(ui.boxes.empty());
}

TEST_F(TickExchangeTest, AbortSendsNothingMoreAndAsksForNoWrites) {
    processor->SetNoAnswer(true);
    tick.Start(Pushes({{true, 5, 0}}));
    tick.Advance();
    // Hang guard only: the write of command 0 has ended.
    for (int i = 0; i < 10000 && link->WriteBusy() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(link->WriteBusy(), 0);
    tick.Abort();
    EXPECT_FALSE(tick.Running());
    tick.Advance();
    EXPECT_EQ(SentAddresses(*processor), (std::vector<uint32_t>{kCmd | 0}));
    EXPECT_EQ(pushesAsked, 0);
    EXPECT_EQ(ui.positions.back(), 0);
}

TEST_F(TickExchangeTest, WithoutConnectionTheTickEndsAtOnceAndStillAsksForItsWrites) {
    link->CloseDevice();
    tick.Start(Pushes({{true, 5, 0}}));
    tick.Advance();
    EXPECT_FALSE(tick.Running());
    EXPECT_EQ(pushesAsked, 1);  // the copies move on whether or not a device listens
    EXPECT_TRUE(SentAddresses(*processor).empty());
    EXPECT_TRUE(ui.boxes.empty());
}

// Until the exchange under way has ended, without the tick going on. Hang guard only.
void WaitForTheOpenExchange(usb::UsbLink& link) {
    for (int i = 0; i < 10000 && !link.AdvanceReportWait(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Each report reached the device only once the one before had been answered: no two closer than
// the device's answer delay.
void ExpectEachAfterTheLastAnswer(const std::vector<sim::ReceivedReport>& received,
                                  std::chrono::microseconds delay) {
    for (size_t i = 1; i < received.size(); ++i) {
        EXPECT_GE(received[i].when - received[i - 1].when, delay) << "report " << i;
    }
}

// Hang guard only: until the device has received `count` reports.
void WaitForReports(sim::SimProcessor& processor, size_t count) {
    for (int i = 0; i < 10000 && processor.Received().size() < count; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The tick hands the link its plan, and the link's threads ask it for the next report the moment
// an exchange ends: the chip identifier's answer decides the filter words there, without the tick.
// The pushes are the tick's to give, once the identification is settled; the chain waits for them
// at the end of the poll, and the tick goes on from there.
TEST_F(TickExchangeTest, TheLinkDecidesTheFilterWordsFromTheChipIdentifier) {
    const auto delay = std::chrono::milliseconds(2);
    processor->SetAnswerDelay(delay);
    tick.Start(Pushes({{false, 517, 0x4E200014}, {true, 5, 0}}));
    tick.Advance();
    const std::vector<uint32_t> poll = IdentificationCommands();
    WaitForReports(*processor, poll.size());
    // The chain has stopped where the writes begin: nothing more goes out until the tick is back.
    std::this_thread::sleep_for(3 * delay);
    EXPECT_EQ(processor->Received().size(), poll.size());
    EXPECT_EQ(pushesAsked, 0);
    EXPECT_TRUE(tick.Running());

    RunToEnd(*link, tick);
    ExpectEachAfterTheLastAnswer(processor->Received(), delay);
    std::vector<uint32_t> expected = poll;
    expected.push_back(517);
    expected.push_back(kCmd | 5);
    EXPECT_EQ(SentAddresses(*processor), expected);
    EXPECT_EQ(pushesAsked, 1);
    EXPECT_EQ(chipIdWhenAsked, 0x564C4D31u);
    EXPECT_TRUE(tick.DeliveredAll());
    // The last report the link sent is the one the window shows as sent.
    EXPECT_EQ(usb::DecodeReport(link->OutReport().data()).address, kCmd | 5);
    EXPECT_EQ(link->WriteBusy(), 0);
    EXPECT_EQ(ui.positions.back(), 0);
    EXPECT_TRUE(ui.boxes.empty());
}

// Command 0 unanswered: its time runs out, the tick goes on by itself, and the chain it hands the
// link again skips the filter words, since no chip identifier came, and sends the writes.
TEST_F(TickExchangeTest, AfterAnUnansweredChipIdentifierTheChainSkipsTheFilterWords) {
    processor->SetNoAnswer(true);
    tick.Start(Pushes({{false, 517, 0x4E200014}, {true, 5, 0}}));
    tick.Advance();
    WaitForReports(*processor, 1);
    processor->SetNoAnswer(false);
    RunToEnd(*link, tick);
    EXPECT_EQ(SentAddresses(*processor),
              (std::vector<uint32_t>{kCmd | 0, kCmd | 1, 517, kCmd | 5}));
    EXPECT_EQ(pushesAsked, 1);
    EXPECT_EQ(chipIdWhenAsked, 0u);
    EXPECT_EQ(link->ChipId(), 0u);
    EXPECT_FALSE(tick.DeliveredAll());
    EXPECT_TRUE(ui.boxes.empty());
}

// A tick that polls the change mask has its writes from the start: the link sends the whole tick,
// the words the mask's answer flags and then the writes, each after the last one's answers,
// without the tick being asked to go on.
TEST_F(TickExchangeTest, TheLinkSendsTheWholeTickAfterTheChangeMask) {
    tick.Start(Pushes({}));
    RunToEnd(*link, tick);
    ASSERT_NE(link->ChipId(), 0u);
    processor->ClearReceived();
    const auto delay = std::chrono::milliseconds(2);
    processor->SetAnswerDelay(delay);
    processor->SetStatusWord(7, (1u << 9) | (1u << 23));
    tick.Start(Pushes({{false, 517, 0x4E200014}, {true, 5, 0}, {false, 514, 1}}));
    tick.Advance();
    EXPECT_EQ(pushesAsked, 2);
    const std::vector<uint32_t> expected = {kCmd | 7, kCmd | 9, kCmd | 23, 517, kCmd | 5, 514};
    WaitForReports(*processor, expected.size());
    ExpectEachAfterTheLastAnswer(processor->Received(), delay);
    EXPECT_EQ(SentAddresses(*processor), expected);
    EXPECT_EQ(static_cast<uint32_t>(link->StatusWord(7)), 0u);
    RunToEnd(*link, tick);
    EXPECT_TRUE(tick.DeliveredAll());
    EXPECT_EQ(link->WriteBusy(), 0);
    EXPECT_TRUE(ui.boxes.empty());
}

// Ended in the middle of the chain, as when the device goes: nothing more goes out after the
// reports the link had sent, the tick says not all was delivered, and the next one starts afresh.
TEST_F(TickExchangeTest, AbortInTheMiddleOfTheChainStopsIt) {
    tick.Start(Pushes({}));
    RunToEnd(*link, tick);
    processor->ClearReceived();
    const auto delay = std::chrono::milliseconds(2);
    processor->SetAnswerDelay(delay);
    processor->SetStatusWord(7, kAllFilterWords);
    tick.Start(Pushes({{true, 5, 0}}));
    tick.Advance();
    WaitForReports(*processor, 5);
    tick.Abort();
    EXPECT_FALSE(tick.Running());
    EXPECT_FALSE(tick.DeliveredAll());
    // Hang guard only: a report the link was writing as the tick ended has gone out.
    for (int i = 0; i < 10000 && link->WriteBusy() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const size_t sent = processor->Received().size();
    std::this_thread::sleep_for(3 * delay);
    const std::vector<uint32_t> received = SentAddresses(*processor);
    ASSERT_EQ(received.size(), sent) << "the link went on after the tick ended";
    ASSERT_LT(sent, 18u);
    std::vector<uint32_t> whole = {kCmd | 7};
    for (uint32_t j = 8; j <= 23; ++j) whole.push_back(kCmd | j);
    EXPECT_EQ(received, std::vector<uint32_t>(whole.begin(), whole.begin() + sent));

    processor->SetStatusWord(7, 1u << 12);
    tick.Start(Pushes({{true, 5, 0}}));
    RunToEnd(*link, tick);
    EXPECT_EQ(SentAddresses(*processor), (std::vector<uint32_t>{kCmd | 7, kCmd | 12, kCmd | 5}));
    EXPECT_TRUE(tick.DeliveredAll());
    EXPECT_TRUE(ui.boxes.empty());
}

// An exchange started by an edit sends its writes first once the processor is identified, and
// identifies it first when it is not: the pushes need to know whether it is new.
TEST_F(TickExchangeTest, AnEditsExchangePollsOnlyToIdentify) {
    using Poll = usb::TickExchange::Poll;
    processor->SetStatusWord(7, 1u << 12);  // a tick would fetch word 12 too
    tick.Start(Pushes({{false, 517, 0x4E200014}}), Poll::IdentifyOnly);
    RunToEnd(*link, tick);
    std::vector<uint32_t> expected = IdentificationCommands();
    expected.push_back(517);
    EXPECT_EQ(SentAddresses(*processor), expected);
    EXPECT_EQ(chipIdWhenAsked, 0x564C4D31u);

    processor->ClearReceived();
    tick.Start(Pushes({{false, 517, 0x4E210014}, {true, 5, 0}}), Poll::IdentifyOnly);
    RunToEnd(*link, tick);
    EXPECT_EQ(SentAddresses(*processor), (std::vector<uint32_t>{517, kCmd | 5}));
    EXPECT_TRUE(tick.DeliveredAll());
    EXPECT_EQ(pushesAsked, 2);
    EXPECT_TRUE(ui.boxes.empty());
}

// Stopped while the link chains the tick's reports on its own threads: the report under way ends,
// nothing follows it, the writes not yet sent are told so, and the tick ends by itself.
TEST_F(TickExchangeTest, StopEndsTheChainAfterTheReportUnderWay) {
    tick.Start(Pushes({}));
    RunToEnd(*link, tick);
    processor->ClearReceived();
    const auto delay = std::chrono::milliseconds(20);
    processor->SetAnswerDelay(delay);
    processor->SetStatusWord(7, kAllFilterWords);
    tick.Start(Pushes({{false, 517, 0x4E200014}}));
    tick.Advance();
    WaitForReports(*processor, 1);
    tick.Stop();
    RunToEnd(*link, tick);
    std::this_thread::sleep_for(3 * delay);
    EXPECT_EQ(SentAddresses(*processor), (std::vector<uint32_t>{kCmd | 7}));
    EXPECT_FALSE(tick.DeliveredAll());
    // Its writes were handed over while command 7 was under way, and never went out.
    EXPECT_EQ(tick.Deliveries(), (std::vector<velmora::Delivery>{velmora::Delivery::NotSent}));
    EXPECT_EQ(link->WriteBusy(), 0);
    EXPECT_TRUE(ui.boxes.empty());
}

// The change mask's answer says which words follow: nothing is queued behind command 7.
TEST_F(TickExchangeTest, TheWordsAfterTheChangeMaskFollowItsAnswer) {
    processor->SetAnswerDelay(std::chrono::microseconds(500));
    tick.Start(Pushes({}));
    RunToEnd(*link, tick);
    ASSERT_NE(link->ChipId(), 0u);
    processor->ClearReceived();
    processor->SetStatusWord(7, (1u << 9) | (1u << 12) | (1u << 23));
    tick.Start(Pushes({{true, 5, 0}}));
    RunToEnd(*link, tick);
    EXPECT_EQ(SentAddresses(*processor),
              (std::vector<uint32_t>{kCmd | 7, kCmd | 9, kCmd | 12, kCmd | 23, kCmd | 5}));
    EXPECT_TRUE(ui.boxes.empty());
}

// A tick ended while reports are queued takes them back: nothing goes out after the answers.
TEST_F(TickExchangeTest, AbortTakesBackTheQueuedReports) {
    tick.Start(Pushes({}));
    RunToEnd(*link, tick);
    processor->ClearReceived();
    const auto delay = std::chrono::milliseconds(200);
    processor->SetAnswerDelay(delay);
    processor->SetStatusWord(7, 0);
    tick.Start(Pushes({{true, 5, 0}, {true, 6, 0}}));
    tick.Advance();
    WaitForTheOpenExchange(*link);
    tick.Advance();  // command 5 sent, command 6 queued
    tick.Abort();
    std::this_thread::sleep_for(2 * delay);
    EXPECT_EQ(SentAddresses(*processor), (std::vector<uint32_t>{kCmd | 7, kCmd | 5}));
    EXPECT_EQ(link->WriteBusy(), 0);
    // The next tick starts afresh.
    tick.Start(Pushes({}));
    RunToEnd(*link, tick);
    EXPECT_EQ(SentAddresses(*processor), (std::vector<uint32_t>{kCmd | 7}));
    EXPECT_TRUE(ui.boxes.empty());
}

using velmora::Delivery;

// What the tick says became of each write, whether the link's threads or the tick's own sent it:
// answered, sent and not answered (it may have acted), or never sent. The poll's commands are no
// write of the pushes and take no place among them.
TEST_F(TickExchangeTest, EachWriteIsToldWhatBecameOfIt) {
    using namespace std::chrono_literals;
    struct Case {
        const char* name;
        std::function<void(sim::SimProcessor&, usb::UsbLink&)> fault;
        std::vector<Delivery> expected;
    };
    const Case cases[] = {
        {"all answered",
         [](sim::SimProcessor&, usb::UsbLink&) {},
         {Delivery::Answered, Delivery::Answered, Delivery::Answered}},
        {"the clean's answer never comes",
         [](sim::SimProcessor& p, usb::UsbLink&) { p.SetSlowRegister(516, std::nullopt); },
         {Delivery::Answered, Delivery::Unanswered, Delivery::Answered}},
        {"the clean's answer comes after the wait",
         [](sim::SimProcessor& p, usb::UsbLink&) { p.SetSlowRegister(516, 1200ms); },
         {Delivery::Answered, Delivery::Unanswered, Delivery::Answered}},
        {"no device",
         [](sim::SimProcessor&, usb::UsbLink& l) { l.CloseDevice(); },
         {Delivery::NotSent, Delivery::NotSent, Delivery::NotSent}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.fault(*processor, *link);
        const velmora::Writes writes = {{false, 517, 0x4E200014, velmora::Slot::FbcBand},
                                        {false, 516, 0xA5A5A5A5, velmora::Slot::FbcClean},
                                        {false, 514, 0x55555555, velmora::Slot::FbcBypass}};
        tick.Start(Pushes(writes));
        RunToEnd(*link, tick);
        tick.Abort();
        EXPECT_EQ(tick.Deliveries(), c.expected);
        processor->SetSlowRegister(0, std::nullopt);
        std::this_thread::sleep_for(300ms);  // a late answer comes and goes
    }
}
}  // namespace
}  // namespace velmora_test
