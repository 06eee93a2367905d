// The simulated bus and processor that the link tests, the benchmark and the demo stand on.
#include <gtest/gtest.h>
#include <poll.h>

#include <future>
#include <thread>

#include "linktest.h"
#include "sim/canceller.h"

namespace velmora_test {
namespace {

// The zero timeout makes poll return at once, so this tells the state of the moment. The revents
// test matters because poll also returns 1 for an error or a hang-up.
bool Readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

TEST(SimBus, EnumeratesInPlugOrderAndQueuesNotifications) {
    sim::SimBus bus;
    auto keyboard = sim::MakeKeyboard();
    ASSERT_TRUE(bus.Plug("/sim/a", keyboard));
    ASSERT_TRUE(bus.Plug("/sim/b", sim::MakeMouse()));
    // Index 0 puts this device ahead of the two already there. Enumeration therefore gives c, a,
    // b, while the notifications below keep the order of the calls: a, b, c.
    ASSERT_TRUE(bus.PlugAt(0, "/sim/c", std::make_shared<sim::SimProcessor>()));
    EXPECT_FALSE(bus.Plug("/sim/b", sim::MakeMouse())) << "path taken";
    EXPECT_FALSE(bus.Plug("/sim/d", keyboard)) << "device plugged in already";
    EXPECT_EQ(bus.Enumerate(), (std::vector<std::string>{"/sim/c", "/sim/a", "/sim/b"}));
    ASSERT_TRUE(bus.Unplug("/sim/a"));
    EXPECT_FALSE(bus.Unplug("/sim/a"));

    EXPECT_TRUE(Readable(bus.NotificationFd()));
    const std::vector<hid::DeviceEvent> events = bus.TakeEvents();
    // Three arrivals and one removal: the two refused plugs and the second unplug queue nothing.
    // This has to be an ASSERT, since the loop below indexes a table of four by the number of
    // events.
    ASSERT_EQ(events.size(), 4u);
    const std::pair<uint32_t, std::string> expected[] = {{hid::kDeviceArrival, "/sim/a"},
                                                         {hid::kDeviceArrival, "/sim/b"},
                                                         {hid::kDeviceArrival, "/sim/c"},
                                                         {hid::kDeviceRemoveComplete, "/sim/a"}};
    for (size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].type, expected[i].first);
        EXPECT_EQ(events[i].path, expected[i].second);
    }
    // Taking the events also ends the descriptor's readiness; if it stayed readable, a poll loop
    // would wake again with nothing to fetch.
    EXPECT_FALSE(Readable(bus.NotificationFd()));
    EXPECT_TRUE(bus.TakeEvents().empty());
    EXPECT_EQ(bus.Enumerate(), (std::vector<std::string>{"/sim/c", "/sim/b"}));
}

TEST(SimBus, OpenFaultsAndAttributes) {
    sim::SimBus bus;
    auto processor = std::make_shared<sim::SimProcessor>();
    ASSERT_TRUE(bus.Plug("/sim/p", processor));
    EXPECT_EQ(bus.Open("/sim/none", hid::Access::Attributes), nullptr);

    hid::Attributes attributes;
    // This handle is opened before the faults are set. The attribute fault below still reaches it,
    // because it acts at the call and not at the opening.
    auto probe = bus.Open("/sim/p", hid::Access::Attributes);
    ASSERT_NE(probe, nullptr);
    ASSERT_TRUE(probe->GetAttributes(attributes));
    EXPECT_EQ(attributes.vendorId, usb::kVendorId1);
    EXPECT_EQ(attributes.productId, 0x0009);
    processor->SetAttributesFail(true);
    EXPECT_FALSE(probe->GetAttributes(attributes));

    // The read and write faults are separate switches: with reading refused, a handle for writing
    // still opens until its own fault is set.
    processor->SetOpenReadFails(true);
    EXPECT_EQ(bus.Open("/sim/p", hid::Access::Read), nullptr);
    EXPECT_NE(bus.Open("/sim/p", hid::Access::Write), nullptr);
    processor->SetOpenWriteFails(true);
    EXPECT_EQ(bus.Open("/sim/p", hid::Access::Write), nullptr);
}

// What a blocked worker of the link sees when its handle is cancelled or its device goes away.
TEST(SimBus, CancelAndUnplugWakeBlockedCalls) {
    sim::SimBus bus;
    auto processor = std::make_shared<sim::SimProcessor>();
    ASSERT_TRUE(bus.Plug("/sim/p", processor));
    // Makes the write further down block until the unplug. The reader needs no such switch, as it
    // blocks simply because no input is queued.
    processor->SetWriteHangs(true);
    auto reader = bus.Open("/sim/p", hid::Access::Read);
    auto writer = bus.Open("/sim/p", hid::Access::Write);
    ASSERT_TRUE(reader && writer);
    const usb::ReportBytes report = usb::EncodeReport({0x80000007, 0});

    // The handle is passed by value, so the running thread holds its own reference for as long as
    // the call lasts.
    auto read = [](std::shared_ptr<hid::Handle> h) {
        uint8_t buffer[hid::kMaxTransfer];
        size_t n = 0;
        return h->Read(buffer, sizeof buffer, n);
    };
    auto write = [&report](std::shared_ptr<hid::Handle> h) {
        size_t n = 0;
        return h->Write(report.data(), report.size(), n);
    };

    auto cancelledRead = std::async(std::launch::async, read, reader);
    ASSERT_TRUE(processor->WaitUntilDrained());  // the reader waits
    reader->Cancel();
    EXPECT_EQ(cancelledRead.get(), hid::IoStatus::Cancelled);
    // A cancel stays with the handle: a read begun afterwards returns Cancelled at once instead of
    // waiting. That is why the next part opens a second reader.
    EXPECT_EQ(read(reader), hid::IoStatus::Cancelled);

    auto reader2 = bus.Open("/sim/p", hid::Access::Read);
    auto goneRead = std::async(std::launch::async, read, reader2);
    auto goneWrite = std::async(std::launch::async, write, writer);
    // This waits for the reader, not for the writer. The outcome is the same if the write starts
    // after the unplug, since a write on a handle whose device has left also returns Gone.
    ASSERT_TRUE(processor->WaitUntilDrained());
    bus.Unplug("/sim/p");
    EXPECT_EQ(goneRead.get(), hid::IoStatus::Gone);
    EXPECT_EQ(goneWrite.get(), hid::IoStatus::Gone);
    EXPECT_EQ(read(reader2), hid::IoStatus::Gone);
    EXPECT_EQ(write(writer), hid::IoStatus::Gone);
    // The write that was blocked at the unplug did not reach the processor, so nothing was
    // recorded.
    EXPECT_TRUE(processor->Received().empty());

    // Back on the bus, old handles stay gone; new ones work.
    ASSERT_TRUE(bus.Plug("/sim/p", processor));
    // The processor keeps its switches across a replug, so the hang is turned off before the new
    // handle writes; otherwise that write would block the test.
    processor->SetWriteHangs(false);
    EXPECT_EQ(write(writer), hid::IoStatus::Gone);
    EXPECT_EQ(write(bus.Open("/sim/p", hid::Access::Write)), hid::IoStatus::Ok);
    processor->SetWriteFails(true);
    EXPECT_EQ(write(bus.Open("/sim/p", hid::Access::Write)), hid::IoStatus::Failed);
}

// Turning a hang off leaves the write it holds stuck, as the kernel keeps a report it has; ending
// the hang lets that write be taken late (delivered once) or fail, and later writes go through.
TEST(SimBus, AnEndedHangTakesOrFailsTheWriteItHeld) {
    for (const bool taken : {true, false}) {
        SCOPED_TRACE(taken ? "taken late" : "failed");
        sim::SimBus bus;
        auto processor = std::make_shared<sim::SimProcessor>();
        ASSERT_TRUE(bus.Plug("/sim/p", processor));
        auto writer = bus.Open("/sim/p", hid::Access::Write);
        ASSERT_NE(writer, nullptr);
        const usb::ReportBytes report = usb::EncodeReport({0x80000007, 0});
        const auto write = [&] {
            size_t n = 0;
            return writer->Write(report.data(), report.size(), n);
        };

        processor->SetWriteHangs(true);
        auto held = std::async(std::launch::async, write);
        // The write must be held before the hang is turned off. If it started later, it would go
        // straight through and the timeout check below would fail.
        ASSERT_TRUE(processor->WaitUntilWriteHeld());
        processor->SetWriteHangs(false);
        // A slow machine can't make this check fail wrongly: the held write has no way to end
        // before EndWriteHang, so waiting longer gives the same timeout.
        EXPECT_EQ(held.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
        processor->EndWriteHang(taken);
        EXPECT_EQ(held.get(), taken ? hid::IoStatus::Ok : hid::IoStatus::Failed);
        // The held write counts once if taken and not at all if failed. The write after it adds
        // one, which gives 2 or 1.
        EXPECT_EQ(processor->Received().size(), taken ? 1u : 0u);
        EXPECT_EQ(write(), hid::IoStatus::Ok);
        EXPECT_EQ(processor->Received().size(), taken ? 2u : 1u);
    }
}

// A delayed transfer is handed out once its delay is over, never before: whether the reader waits
// on the timer, yields through the last stretch, or both.
TEST(SimDevice, DelayedInputComesNoEarlierThanItsDelay) {
    sim::SimBus bus;
    auto processor = std::make_shared<sim::SimProcessor>();
    ASSERT_TRUE(bus.Plug("/sim/p", processor));
    auto reader = bus.Open("/sim/p", hid::Access::Read);
    ASSERT_NE(reader, nullptr);
    for (const auto delay : {std::chrono::microseconds(0), std::chrono::microseconds(40),
                             std::chrono::microseconds(250), std::chrono::microseconds(5000)}) {
        SCOPED_TRACE(delay.count());
        // The clock is read before the transfer is queued, so the measured time includes the whole
        // delay. There is no upper limit, because a busy machine may wake the reader late.
        const auto before = sim::Clock::now();
        processor->InjectInput(Transfer(0x80000007, 1), delay);
        // It has no delay of its own but may not overtake the first, so both reads must meet the
        // same lower bound. Checking the addresses in turn proves the order.
        processor->InjectInput(Transfer(0x80000008, 2));  // queued behind, so due no sooner
        for (const uint32_t address : {0x80000007u, 0x80000008u}) {
            uint8_t buffer[hid::kMaxTransfer];
            size_t n = 0;
            ASSERT_EQ(reader->Read(buffer, sizeof buffer, n), hid::IoStatus::Ok);
            EXPECT_GE(sim::Clock::now() - before, delay);
            ASSERT_EQ(n, usb::kReportSize);
            EXPECT_EQ(usb::DecodeReport(buffer).address, address);
        }
    }
}

// A reader waiting for a transfer not yet due still ends at once when its handle is cancelled or
// the device goes away.
TEST(SimDevice, CancelAndUnplugEndAWaitForDelayedInput) {
    for (const bool unplug : {false, true}) {
        SCOPED_TRACE(unplug ? "unplug" : "cancel");
        sim::SimBus bus;
        auto processor = std::make_shared<sim::SimProcessor>();
        ASSERT_TRUE(bus.Plug("/sim/p", processor));
        auto reader = bus.Open("/sim/p", hid::Access::Read);
        ASSERT_NE(reader, nullptr);
        // The 60 seconds lie far beyond the 10 second guard below, so a read that ends in time was
        // ended by the cancel or the unplug, not by the transfer falling due.
        processor->InjectInput(Transfer(0x80000007, 1), std::chrono::seconds(60));
        auto read = std::async(std::launch::async, [reader] {
            uint8_t buffer[hid::kMaxTransfer];
            size_t n = 0;
            return reader->Read(buffer, sizeof buffer, n);
        });
        // Mostly lets the reader begin its wait; a cancel that comes first ends the read as well.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (unplug) {
            bus.Unplug("/sim/p");
        } else {
            reader->Cancel();
        }
        // Hang guard only.
        ASSERT_EQ(read.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(read.get(), unplug ? hid::IoStatus::Gone : hid::IoStatus::Cancelled);
    }
}

// A host without the link: writes one report and reads until a marker that follows the answers.
class Host {
  public:
    // The processor must already be plugged in at this path: opening an unknown path gives a null
    // handle, which Exchange would then use. The bus itself is not kept.
    Host(sim::SimBus& bus, std::shared_ptr<sim::SimProcessor> processor, const std::string& path)
        : processor_(std::move(processor)),
          reader_(bus.Open(path, hid::Access::Read)),
          writer_(bus.Open(path, hid::Access::Write)) {}

    // Runs on one thread: the write comes first, then the marker is queued, then everything ahead
    // of the marker is collected. The result may be empty, as when the processor gives no answer.
    std::vector<std::vector<uint8_t>> Exchange(uint32_t address, uint32_t data) {
        const usb::ReportBytes report = usb::EncodeReport({address, data});
        size_t n = 0;
        EXPECT_EQ(writer_->Write(report.data(), report.size(), n), hid::IoStatus::Ok);
        // One byte is enough to tell the marker from an answer, as the answers here are eight or
        // nine bytes long.
        const std::vector<uint8_t> marker{0xEE};
        processor_->InjectInput(marker);  // queued behind any answers, delayed or not
        std::vector<std::vector<uint8_t>> answers;
        for (;;) {
            uint8_t buffer[hid::kMaxTransfer];
            // A read that fails ends the collection too, and the caller gets what had arrived so
            // far.
            if (reader_->Read(buffer, sizeof buffer, n) != hid::IoStatus::Ok) break;
            std::vector<uint8_t> transfer(buffer, buffer + n);
            if (transfer == marker) break;
            answers.push_back(transfer);
        }
        return answers;
    }

    // Data word of the status reply to command `code`.
    uint32_t Status(uint32_t code) {
        // The acknowledgement comes first and the reply second, hence index 1. With another number
        // of answers the test is marked failed and 0 is returned, which avoids indexing past the
        // end.
        const auto answers = Exchange(usb::kCommandFlag | code, 0);
        EXPECT_EQ(answers.size(), 2u);
        return answers.size() == 2 ? usb::DecodeReport(answers[1].data()).data : 0;
    }

  private:
    // Kept so that Exchange can queue its marker on the device side, which the handles can't do.
    std::shared_ptr<sim::SimProcessor> processor_;
    std::shared_ptr<hid::Handle> reader_;
    std::shared_ptr<hid::Handle> writer_;
};

// Names the one switch that the test sets on the processor before the exchange; None leaves its
// normal behaviour.
enum class Fault { None, Delayed, AckOnly, NoAnswer, EightBytes };

struct ProcessorAnswerCase {
    const char* name;
    Fault fault;
    uint32_t address;
    uint32_t data;
    // The transfers expected, in order and without the marker. An empty list means that the
    // processor stays silent.
    std::vector<std::vector<uint8_t>> answers;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in place of the raw
// bytes of the struct.
void PrintTo(const ProcessorAnswerCase& c, std::ostream* os) {
    *os << c.name;
}

class ProcessorAnswers : public ::testing::TestWithParam<ProcessorAnswerCase> {};

TEST_P(ProcessorAnswers, FollowTheExchange) {
    const ProcessorAnswerCase& c = GetParam();
    sim::SimBus bus;
    // The last two values come back as answers: 0x41424344 to address 0x80000000 and 0xABC to
    // address 0x80000001.
    auto processor = std::make_shared<sim::SimProcessor>(
        sim::ProcessorConfig{{usb::kVendorId2, 0x5020, 1}, 0x41424344, 0xABC});
    ASSERT_TRUE(bus.Plug("/sim/p", processor));
    Host host(bus, processor, "/sim/p");
    switch (c.fault) {
        case Fault::None:
            break;
        case Fault::Delayed:
            // The marker queues behind the delayed answers, so Exchange waits for them and still
            // returns both.
            processor->SetAnswerDelay(std::chrono::milliseconds(1));
            break;
        case Fault::AckOnly:
            processor->SetAckOnly(true);
            break;
        case Fault::NoAnswer:
            processor->SetNoAnswer(true);
            break;
        case Fault::EightBytes:
            processor->SetAnswerLength(8);
            break;
    }
    EXPECT_EQ(host.Exchange(c.address, c.data), c.answers);
    const std::vector<sim::ReceivedReport> received = processor->Received();
    // The report is recorded whatever the fault: even a processor that gives no answer has taken
    // it.
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].address, c.address);
    EXPECT_EQ(received[0].data, c.data);
}

// An acknowledgement carries address 0 and data of all ones. A write of 0x1F400064 to register 517
// is answered by this and then by the same address and data.
const std::vector<uint8_t> kAck = Transfer(0, 0xFFFFFFFF);

INSTANTIATE_TEST_SUITE_P(
    Sim, ProcessorAnswers,
    ::testing::Values(
        ProcessorAnswerCase{
            "ChipId", Fault::None, 0x80000000, 0, {kAck, Transfer(0x80000000, 0x41424344)}},
        ProcessorAnswerCase{
            "Firmware", Fault::None, 0x80000001, 0, {kAck, Transfer(0x80000001, 0xABC)}},
        ProcessorAnswerCase{
            "RegisterWriteEchoed", Fault::None, 517, 0x1F400064, {kAck, Transfer(517, 0x1F400064)}},
        ProcessorAnswerCase{
            "Delayed", Fault::Delayed, 515, 0xAAAAAAAA, {kAck, Transfer(515, 0xAAAAAAAA)}},
        ProcessorAnswerCase{"AckOnly", Fault::AckOnly, 0x80000001, 0, {kAck}},
        ProcessorAnswerCase{"NoAnswer", Fault::NoAnswer, 0x80000001, 0, {}},
        ProcessorAnswerCase{"EightBytes",
                            Fault::EightBytes,
                            514,
                            0x55555555,
                            {Resized(kAck, 8), Resized(Transfer(514, 0x55555555), 8)}}),
    [](const ::testing::TestParamInfo<ProcessorAnswerCase>& info) {
        // The name becomes part of the test's name, so it must be unique in the list and made of
        // letters and digits.
        return std::string(info.param.name);
    });

// Bits 16 to 23 of a filter word. For 0x003403E8 this gives 0x34, or 52, and Frequency below gives
// 0x03E8, or 1000.
uint32_t DepthField(uint32_t word) {
    return (word >> 16) & 0xFF;
}
uint32_t Frequency(uint32_t word) {
    return word & 0xFFFF;
}

TEST(CancellerModel, FiltersAppearAndDeepenWithinTheBandTheSameForTheSameSeed) {
    sim::CancellerModel a(42), b(42), other(7);
    // The band word holds the upper limit in its high half and the lower limit in its low half:
    // 3000 and 500 give 0x0BB801F4.
    a.SetBand(3000u << 16 | 500);
    b.SetBand(3000u << 16 | 500);
    other.SetBand(3000u << 16 | 500);
    bool differs = false;
    int deepened = 0;
    // Starts at zero, the word of an unused filter, so that the first appearance of a filter
    // counts as a change.
    std::array<uint32_t, sim::kFilters> before{};
    for (int step = 0; step < 200; ++step) {
        const uint32_t changed = a.Step();
        EXPECT_EQ(b.Step(), changed);
        // Stepped as often as the other two, so a difference in its words comes from the seed and
        // not from the number of steps.
        other.Step();
        for (int i = 0; i < sim::kFilters; ++i) {
            const uint32_t word = a.FilterWord(i);
            ASSERT_EQ(word, b.FilterWord(i));
            differs = differs || word != other.FilterWord(i);
            // The test goes both ways: a changed word must have its bit set, and an unchanged one
            // must not. Filter i has bit i here, whereas status word 7 of the processor starts at
            // bit 8.
            EXPECT_EQ(((changed >> i) & 1) != 0, word != before[static_cast<size_t>(i)])
                << "filter " << i;
            if (word == 0) continue;
            EXPECT_GE(Frequency(word), 500u);
            EXPECT_LE(Frequency(word), 3000u);
            EXPECT_LT(DepthField(word), 64u);
            if (before[static_cast<size_t>(i)] != 0 &&
                DepthField(word) < DepthField(before[static_cast<size_t>(i)])) {
                // A smaller field means a deeper filter. A filter that has just appeared is not
                // counted, since there is no earlier depth to compare with.
                ++deepened;
            }
            before[static_cast<size_t>(i)] = word;
        }
    }
    EXPECT_TRUE(differs) << "another seed, another history";
    EXPECT_GT(deepened, 0);
    for (int i = 0; i < sim::kFilters; ++i)
        EXPECT_NE(a.FilterWord(i), 0u) << "all sixteen in use by now";
}

TEST(CancellerModel, BypassAndLocksFreezeCleanClears) {
    sim::CancellerModel model(3);
    // Twelve steps leave the model partly filled. The two ASSERTs below make sure of it, because
    // the active lock check needs filters in use as well as free ones.
    for (int step = 0; step < 12; ++step) model.Step();
    auto words = [&model] {
        std::array<uint32_t, sim::kFilters> w{};
        for (int i = 0; i < sim::kFilters; ++i) w[static_cast<size_t>(i)] = model.FilterWord(i);
        return w;
    };
    const auto grown = words();
    ASSERT_NE(grown[0], 0u);
    ASSERT_EQ(grown[sim::kFilters - 1], 0u);

    model.SetBypass(sim::kBypassOn);
    for (int step = 0; step < 50; ++step) EXPECT_EQ(model.Step(), 0u);
    EXPECT_EQ(words(), grown);
    // Bypass goes off again so that the lock alone has to account for the stillness checked next.
    model.SetBypass(sim::kBypassOff);

    model.SetLock(sim::kAllLock);
    for (int step = 0; step < 50; ++step) EXPECT_EQ(model.Step(), 0u);
    EXPECT_EQ(words(), grown);

    // Active lock: the filters in use now stay as they are; free ones still fill up.
    model.SetLock(sim::kActiveLock);
    // Enough steps for the free filters to fill up; the last one, empty before, must be in use
    // afterwards.
    for (int step = 0; step < 200; ++step) model.Step();
    const auto activeLocked = words();
    for (int i = 0; i < sim::kFilters; ++i) {
        const size_t k = static_cast<size_t>(i);
        if (grown[k] != 0) {
            EXPECT_EQ(activeLocked[k], grown[k]) << "filter " << i;
        }
    }
    EXPECT_NE(activeLocked[sim::kFilters - 1], 0u);

    model.SetLock(0);  // not a lock code: ignored
    EXPECT_EQ(model.Lock(), sim::LockMode::ActiveLock);
    EXPECT_EQ(model.Clean(0x55555555), 0u);
    // The result has a bit for each filter that was cleared. 0xFFFF therefore also shows that all
    // sixteen were in use, while the wrong code just above cleared none.
    EXPECT_EQ(model.Clean(sim::kCleanCode), 0xFFFFu);
    for (uint32_t word : words()) EXPECT_EQ(word, 0u);
    EXPECT_EQ(model.Clean(sim::kCleanCode), 0u) << "nothing left to change";
}

// The change mask: every changed filter word sets its bit in word 7; command 7 hands the mask
// over, and fetching a word leaves the mask alone.
TEST(SimProcessor, ChangeMaskFollowsTheFilterWords) {
    sim::SimBus bus;
    auto processor = std::make_shared<sim::SimProcessor>(
        sim::ProcessorConfig{{usb::kVendorId1, 8, 0}, 0x56414C31, 0x123, 5});
    ASSERT_TRUE(bus.Plug("/sim/p", processor));
    Host host(bus, processor, "/sim/p");

    uint32_t mask = 0;
    // Asks until a first filter shows up. The limit of 100 ends the loop if none does, and the
    // ASSERT then reports it.
    for (int i = 0; i < 100 && mask == 0; ++i) mask = host.Status(7);
    ASSERT_NE(mask, 0u);
    // Bit j stands for status word j, so a mask of 0x00000100 says that word 8 has changed.
    EXPECT_EQ(mask & ~0x00FFFF00u, 0u) << "only bits 8..23";
    // Reads the word from the processor directly, without an exchange. It is zero because the
    // reply to command 7 handed the mask over and cleared it.
    EXPECT_EQ(processor->StatusWord(7), 0u);
    for (uint32_t j = 8; j <= 23; ++j) {
        const uint32_t word = host.Status(j);
        // This holds because the filters started at zero and the loop stopped at the first mask
        // with a bit set: the words in use are just those it flagged.
        EXPECT_EQ(word != 0, ((mask >> j) & 1) != 0) << "word " << j;
    }
    EXPECT_EQ(processor->StatusWord(7), 0u);

    host.Exchange(sim::kRegisterClean, sim::kCleanCode);
    const uint32_t cleaned = processor->StatusWord(7);
    // Clearing changes the words that were in use, and these are the ones flagged before, so the
    // same bits come back.
    EXPECT_EQ(cleaned, mask);
    for (uint32_t j = 8; j <= 23; ++j) EXPECT_EQ(processor->StatusWord(static_cast<int>(j)), 0u);

    // Bypass is set before the mask is fetched, so that no further adapting can add bits to those
    // left by the clean.
    host.Exchange(sim::kRegisterBypass, sim::kBypassOn);
    // A mask already waiting is still handed over under bypass, once; the requests after it find
    // nothing new.
    EXPECT_EQ(host.Status(7), cleaned);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(host.Status(7), 0u) << "bypass freezes the canceller";
}

TEST(SimProcessor, AdaptingBeforehandLeavesFlaggedFilters) {
    sim::SimProcessor processor;
    // Runs without a bus or a host. No command 7 takes the mask in between, so the changes of all
    // forty steps add up in it and each filter in use has its bit.
    processor.Adapt(40);
    const uint32_t mask = processor.StatusWord(7);
    ASSERT_NE(mask, 0u);
    for (int j = 8; j <= 23; ++j) {
        const uint32_t word = processor.StatusWord(j);
        EXPECT_EQ(word != 0, ((mask >> j) & 1) != 0) << "word " << j;
        if (word != 0) {
            // No band was set here, so the frequencies are held to the wide range of 20 to 20000.
            EXPECT_GE(word & 0xFFFF, 20u);
            EXPECT_LE(word & 0xFFFF, 20000u);
            EXPECT_LT((word >> 16) & 0xFF, 64u);
        }
    }
}

}  // namespace
}  // namespace velmora_test
