// Drives a polling tick as the main window's event loop does: woken by the link's answer
// descriptor or every wait slice, never waiting for the device itself.
#pragma once

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "core/sentcopies.h"
#include "usb/tickexchange.h"
#include "usb/usblink.h"

namespace velmora_kernel {

struct TickRun {
    std::chrono::steady_clock::duration length{};
    // The longest the loop was held by one step: what the window's event loop would stall for.
    std::chrono::steady_clock::duration longestStep{};
    bool delivered = false;                     // every report answered, to the tick's end
    std::vector<velmora::Delivery> deliveries;  // what became of each of the pushes' writes
};

inline TickRun RunTick(usb::UsbLink& link, usb::TickExchange::Pushes pushes = {}) {
    using Clock = std::chrono::steady_clock;
    usb::TickExchange tick(link);
    TickRun run;
    const auto start = Clock::now();
    tick.Start(std::move(pushes));
    while (true) {
        const auto stepStart = Clock::now();
        tick.Advance();
        run.longestStep = std::max(run.longestStep, Clock::now() - stepStart);
        if (!tick.Running()) break;
        pollfd answer{link.AnswerFd(), POLLIN, 0};
        if (::poll(&answer, 1, static_cast<int>(usb::kWaitSlice.count())) > 0) {
            link.DrainAnswerFd();
        }
    }
    run.length = Clock::now() - start;
    run.delivered = tick.DeliveredAll();
    run.deliveries = tick.Deliveries();
    return run;
}

// A tick whose writes come from `sent`, settled by what became of them as the window settles
// them; `unconfirmed` gets the one-shot requests that went out unanswered.
inline TickRun RunTick(usb::UsbLink& link, velmora::SentCopies& sent,
                       const velmora::PanelState& state,
                       std::vector<velmora::Slot>* unconfirmed = nullptr) {
    velmora::Writes writes;
    TickRun run = RunTick(link, [&] { return writes = sent.Push(state); });
    const std::vector<velmora::Slot> told = sent.Settle(writes, run.deliveries);
    if (unconfirmed != nullptr) *unconfirmed = told;
    return run;
}

// Ticks until nothing is left to send (the equaliser goes a band a tick); false when the last tick
// did not deliver, or after `limit` ticks.
inline bool SendAll(usb::UsbLink& link, velmora::SentCopies& sent, const velmora::PanelState& state,
                    int limit = 20) {
    for (int i = 0; i < limit; ++i) {
        if (!RunTick(link, sent, state).delivered) return false;
        velmora::SentCopies next = sent;
        if (next.Push(state).empty()) return true;
    }
    return false;
}

}  // namespace velmora_kernel
