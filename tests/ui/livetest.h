// Fixture of the live loop tests: the main window on a simulated bus with one processor, the
// window's timer killed so that the test drives each tick, and what the processor received.
#pragma once

#include <ostream>

#include "core/pushes.h"
#include "dfbc.h"
#include "sim/simbus.h"
#include "sim/simprocessor.h"
#include "uitest.h"

namespace {

constexpr uint32_t kCmd = 0x80000000u;

struct Sent {
    uint32_t address, data;
    bool operator==(const Sent&) const = default;
};

[[maybe_unused]] std::ostream& operator<<(std::ostream& os, const Sent& s) {
    return os << std::hex << "{0x" << s.address << ", 0x" << s.data << "}";
}

class LiveLoopTest : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        processor = std::make_shared<sim::SimProcessor>(config);
    }

    CVelmoraDlg& OpenLive(bool plugged = true) {
        if (plugged) bus.Plug(kPath, processor);
        CVelmoraDlg& w = Open(&bus);
        w.KillTimer(1);  // ticks come from the test, one at a time
        return w;
    }

    // One tick, run to its end: the timer's notification, then the event loop until the tick
    // has ended, as the window's own loop would serve it. An exchange under way (started by an
    // edit or a device event) ends first.
    void Tick() {
        WaitIdle();
        StartTick();
        WaitIdle();
    }

    // Lets the changes made and device events since the last look start their exchange, and
    // serves the event loop until it has ended.
    void Heard() {
        Settle();
        WaitIdle();
    }

    // Serves the event loop until no exchange runs, nor one that the end of another started.
    void WaitIdle() {
        do {
            while (window->TickRunning())
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            for (int i = 0; i < 2; ++i) QCoreApplication::processEvents();
        } while (window->Driver().Busy());
    }

    void StartTick() {
        dlg::Notification n;
        n.code = dlg::Notify::Timer;
        n.timerId = 1;
        window->SendNotify(n);
    }

    std::vector<Sent> TakeSent() {
        std::vector<Sent> out;
        for (const auto& r : processor->Received()) out.push_back({r.address, r.data});
        processor->ClearReceived();
        return out;
    }

    // What the pushes send to a processor identified anew, from the tick that identifies it on:
    // the panel's whole state, the equaliser a band an exchange, the exchanges one after another.
    std::vector<Sent> WholeState() const {
        velmora::LastHandled last = velmora::Primed(window->CurrentState());
        std::vector<Sent> out;
        for (;;) {
            const velmora::Writes writes = velmora::PushChanges(window->CurrentState(), last);
            if (writes.empty()) return out;
            for (const velmora::Write& w : writes) {
                out.push_back({w.command ? kCmd | w.address : w.address, w.data});
            }
        }
    }

    // Ticks until the equaliser's other eleven bands went out, one a tick, and drops what was
    // sent: from then on a tick carries only what changed.
    void SettlePushes() {
        for (int i = 0; i < 11; ++i) Tick();
        TakeSent();
    }

    static std::vector<Sent> Concat(std::vector<Sent> a, const std::vector<Sent>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }

    static std::vector<Sent> Identification() {
        std::vector<Sent> s = {{kCmd | 0, 0}, {kCmd | 1, 0}};
        for (uint32_t j = 8; j <= 23; ++j) s.push_back({kCmd | j, 0});
        return s;
    }

    static constexpr const char* kPath = "/sim/hidraw2";
    sim::ProcessorConfig config;
    sim::SimBus bus;
    std::shared_ptr<sim::SimProcessor> processor;
};

}  // namespace
