// One polling tick's exchange with the processor as steps that never wait: the status poll, then
// the writes that the caller hands over once the poll is complete. Each step hands one report to
// the link, and the next begins when its answers came or its time ran out. The reports that depend
// on no answer still to come are queued with the link, which sends each itself the moment the one
// before has ended; the tick then only catches up, several answers at a wake-up if it is late. The
// caller drives it from its event loop: Advance whenever the link's AnswerFd polls readable and
// every kWaitSlice. Every call comes on the user-interface thread.
#pragma once

#include <deque>
#include <functional>
#include <optional>

#include "core/pushes.h"
#include "usb/statuspoll.h"

namespace usb {

class UsbLink;

class TickExchange {
  public:
    // Called once, when the status poll is complete: the writes the tick sends after it.
    using Pushes = std::function<velmora::Writes()>;

    explicit TickExchange(UsbLink& link) : link_(link) {}

    // Begins a tick; the first Advance sends its first report.
    void Start(Pushes pushes);
    // Goes on as far as it can without waiting for the device.
    void Advance();
    // Ends the tick without another report, as when the device has gone; a poll not yet complete
    // hands over no writes.
    void Abort();
    bool Running() const { return running_; }
    // After the tick: whether every report it handed to the link was answered and it ran to its
    // end. When not, the pushes' writes may not all have reached the processor.
    bool DeliveredAll() const { return ranToEnd_ && !unanswered_; }

  private:
    std::optional<velmora::Write> NextReport();
    // Decides the reports after the open one and queues them with the link, as far as no answer
    // still to come decides them.
    void LookAhead();

    UsbLink& link_;
    bool running_ = false;
    bool ranToEnd_ = false;
    bool unanswered_ = false;  // a report was refused, or its time ran out without its answers
    bool advancing_ = false;   // a box shown by a step serves the event loop, which may call again
    bool reportOpen_ = false;
    std::optional<StatusPoll> poll_;  // empty once the poll is complete
    Pushes pushes_;
    velmora::Writes writes_;
    size_t nextWrite_ = 0;
    velmora::Write open_{};              // the report under way
    std::deque<velmora::Write> queued_;  // decided ahead, the ones after it
};

}  // namespace usb
