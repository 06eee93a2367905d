// Shared fixture of the device link tests: a simulated bus, a recording stand-in for the main
// window, and a trace capture.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/trace.h"
#include "sim/simbus.h"
#include "sim/simprocessor.h"
#include "usb/usblink.h"

namespace velmora_test {

struct Box {
    std::string text;
    bool warningIcon = false;
    friend bool operator==(const Box&, const Box&) = default;
};

inline void PrintTo(const Box& box, std::ostream* os) {
    *os << '"' << box.text << '"' << (box.warningIcon ? " (warning)" : " (no icon)");
}

// Called only on the test thread, which plays the user-interface thread.
class FakeUi : public usb::Ui {
  public:
    void MessageBox(const std::string& text, bool warningIcon) override {
        boxes.push_back({text, warningIcon});
        if (whileBoxIsOpen) whileBoxIsOpen();
    }
    void SetProgressRange(int low, int high) override { ranges.emplace_back(low, high); }
    void SetProgressStep(int step) override { steps.push_back(step); }
    void SetProgressPos(int pos) override { positions.push_back(pos); }
    void RegisterDeviceNotifications() override { ++registrations; }

    std::vector<Box> boxes;
    std::vector<std::pair<int, int>> ranges;
    std::vector<int> steps;
    std::vector<int> positions;
    int registrations = 0;
    std::function<void()> whileBoxIsOpen;  // what happens while the user reads a box
};

// Debug builds trace every exchange; the tests keep stderr for their own reports.
class QuietTrace : public ::testing::Environment {
  public:
    void SetUp() override {
        trace::SetSink([](const trace::Line&) {});
    }
    void TearDown() override { trace::SetSink({}); }
};

// Collects trace lines from every thread.
class TraceCapture {
  public:
    TraceCapture() {
        trace::SetSink([this](const trace::Line& line) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                lines_.push_back(line);
            }
            cv_.notify_all();
        });
    }
    ~TraceCapture() {
        trace::SetSink([](const trace::Line&) {});
    }

    std::vector<trace::Line> Lines() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        for (const trace::Line& line : Lines()) texts.push_back(line.text);
        return texts;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
    }
    // Hang guard only: false when the line has not come after a generous while.
    bool WaitFor(const std::string& text) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(10), [&] {
            for (const trace::Line& line : lines_) {
                if (line.text == text) return true;
            }
            return false;
        });
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<trace::Line> lines_;
};

// Hands every waiting bus notification to the link's device-change handler.
inline void DeliverEvents(hid::Bus& bus, usb::UsbLink& link) {
    for (const hid::DeviceEvent& event : bus.TakeEvents()) {
        const usb::DeviceBroadcast broadcast{usb::kDevTypDeviceInterface, event.path};
        link.OnDeviceChange(event.type, &broadcast);
    }
}

class LinkTest : public ::testing::Test {
  protected:
    // Delivers bus notifications the way the main window does: only once they were registered.
    void Pump() {
        if (ui.registrations > 0) DeliverEvents(bus, *link);
    }

    std::shared_ptr<sim::SimProcessor> PlugProcessor(const std::string& path,
                                                     sim::ProcessorConfig config = {}) {
        auto processor = std::make_shared<sim::SimProcessor>(config);
        EXPECT_TRUE(bus.Plug(path, processor));
        return processor;
    }

    sim::SimBus bus;
    FakeUi ui;
    std::unique_ptr<usb::UsbLink> link = std::make_unique<usb::UsbLink>(bus, ui);
};

// A link connected to one processor whose canceller is frozen (bypass), with clean records.
class ConnectedLink : public LinkTest {
  protected:
    void SetUp() override {
        processor = PlugProcessor("/sim/hidraw0");
        link->OpenDevice();
        ASSERT_EQ(link->Connected(), 1);
        // Bypass freezes the device's canceller, so its status words hold what a test puts there.
        link->WriteRegister(sim::kRegisterBypass, sim::kBypassOn);
        ASSERT_TRUE(processor->Bypass());
        processor->ClearReceived();
        ui.ranges.clear();
        ui.steps.clear();
        ui.positions.clear();
    }

    std::shared_ptr<sim::SimProcessor> processor;
};

// Fills the link's identity and all its status words with `value` through the processor's status
// replies (the link's state has no setter), and leaves the processor holding `value` in every word.
inline void SeedStatus(usb::UsbLink& link, sim::SimProcessor& processor, uint32_t value) {
    for (int i = 0; i < usb::kStatusWords; ++i) processor.SetStatusWord(i, value);
    for (int i = 0; i < usb::kStatusWords; ++i) link.SendCommand(static_cast<uint32_t>(i));
    // Reading the change mask cleared it on the processor.
    for (int i = 0; i < usb::kStatusWords; ++i) processor.SetStatusWord(i, value);
}

inline std::vector<uint8_t> Transfer(uint32_t address, uint32_t data) {
    const usb::ReportBytes bytes = usb::EncodeReport({address, data});
    return {bytes.begin(), bytes.end()};
}

inline std::vector<uint8_t> Resized(std::vector<uint8_t> bytes, size_t length) {
    bytes.resize(length, 0);
    return bytes;
}

}  // namespace velmora_test
