// One polling tick's exchange with the processor as steps that never wait: the status poll, then
// the writes that the caller hands over once the poll's identification is settled. Each report
// goes to the link only after the one before was answered (or its time ran out). The tick hands
// the link its plan as a chain: the link's own threads ask it for the next report the moment an
// exchange ends, and the plan decides it from the answers then stored (the chip identifier, the
// change mask), so a whole tick goes out without this thread in between; the tick only catches
// up, several answers at a wake-up, and goes on itself where the chain stopped. The caller drives
// it from its event loop: Advance whenever the link's AnswerFd polls readable and every
// kWaitSlice. Every call comes on the user-interface thread.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "core/pushes.h"
#include "core/sentcopies.h"

namespace usb {

class UsbLink;

class TickExchange {
  public:
    // Called once a tick, on this thread, as soon as the poll has settled whether the processor is
    // identified (at once when the tick polls the change mask; after the answer to command 0, or
    // its time, when it identifies): the writes the tick sends after the poll.
    using Pushes = std::function<velmora::Writes()>;

    // What goes before the writes. An identified processor's status is fetched by the polling
    // tick; writes started by an edit go out first, and are preceded only by the identification of
    // a processor not yet identified, which decides what the pushes send.
    enum class Poll { Status, IdentifyOnly };

    explicit TickExchange(UsbLink& link) : link_(link) {}

    // Begins a tick; the first Advance sends its first report.
    void Start(Pushes pushes, Poll poll = Poll::Status);
    // Goes on as far as it can without waiting for the device.
    void Advance();
    // Ends the tick without another report, as when the device has gone; a poll not yet settled
    // hands over no writes.
    void Abort();
    bool Running() const { return running_; }
    // The tick sends no report after those under way, nor asks for its writes if it has not yet;
    // it ends when they have. For a caller that has lost the device lock in between (a box it
    // showed let another program in), or that lets it go while a box waits for the user.
    void Stop();
    bool Stopping() const { return stopping_; }
    // After the tick: whether every report it handed to the link was answered and it ran to its
    // end. When not, the pushes' writes may not all have reached the processor.
    bool DeliveredAll() const { return ranToEnd_ && !unanswered_; }
    // After the tick: what became of each of the writes the pushes handed over, in their order;
    // empty when the pushes were not asked. Kept until the next Start.
    const std::vector<velmora::Delivery>& Deliveries() const { return deliveries_; }

    class Plan;

  private:
    // Hands the plan its writes once it wants them; true when it did so now.
    bool GiveWrites();
    // The report handed out first of those not yet settled has ended so.
    void Record(velmora::Delivery delivery);
    // What became of the exchange that has just ended.
    velmora::Delivery Ended() const;

    UsbLink& link_;
    bool running_ = false;
    bool ranToEnd_ = false;
    bool unanswered_ = false;  // a report was refused, or its time ran out without its answers
    bool advancing_ = false;   // a box shown by a step serves the event loop, which may call again
    bool reportOpen_ = false;
    bool stopping_ = false;
    // Shared with the link while it chains this tick's reports; empty between ticks.
    std::shared_ptr<Plan> plan_;
    Pushes pushes_;
    std::vector<velmora::Delivery> deliveries_;
};

}  // namespace usb
