// Drives a polling tick as the main window's event loop does: woken by the link's answer
// descriptor or every wait slice, never waiting for the device itself.
#pragma once

#include <poll.h>

#include <algorithm>
#include <chrono>

#include "usb/tickexchange.h"
#include "usb/usblink.h"

namespace velmora_kernel {

struct TickRun {
    std::chrono::steady_clock::duration length{};
    // The longest the loop was held by one step: what the window's event loop would stall for.
    std::chrono::steady_clock::duration longestStep{};
    bool delivered = false;  // every report answered, to the tick's end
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
    return run;
}

}  // namespace velmora_kernel
