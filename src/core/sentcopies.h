// What the processor was sent and what it still owes us: the pushes' last-sent copies, the slots
// to send again, and the request for the whole state. The tick asks it for its writes and, once
// the tick has ended, tells it what became of each, so every change reaches the processor once and
// a one-shot request never goes out twice. Free of Qt and of the device.
#pragma once

#include <span>
#include <vector>

#include "core/pushes.h"

namespace velmora {

// What became of one write of a tick.
enum class Delivery : uint8_t {
    NotSent,     // never reached the device (refused, no device, the tick ended first)
    Answered,    // the processor answered it
    Unanswered,  // it went out and no answer came in time: the processor may or may not have it
};

class SentCopies {
  public:
    // The writes that bring the processor from the copies to `state`, the whole state when it was
    // asked for. The copies move on as if every write arrives; Settle puts back what did not.
    Writes Push(const PanelState& state);
    // After the tick that sent `writes` (the last Push's): what became of each, in order; writes
    // past the end of `deliveries` count as not sent. A register write not answered goes out
    // again with the value then current; a one-shot request goes out again only when it certainly
    // never reached the device. Returns the one-shot requests that went out unanswered: whether
    // they acted is unknown, and they are not repeated.
    std::vector<Slot> Settle(const Writes& writes, std::span<const Delivery> deliveries);
    // The next Push sends the whole state (DownLoad, a processor new to the panel). Nothing but
    // that Push clears it.
    void RequestWholeState() { wholeState_ = true; }
    bool WholeStateRequested() const { return wholeState_; }
    // Another Push would write: the copies differ from `state`, or the whole state is owed.
    bool Owes(const PanelState& state) const;
    const LastHandled& Copies() const { return copies_; }

  private:
    LastHandled copies_;
    bool wholeState_ = true;
};

}  // namespace velmora
