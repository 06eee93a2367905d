/*
 * Tracks what the processor holds by comparing states. Push moves copies_ on as though all its
 * writes arrive, and Settle then sets a bit in copies_.resend for each slot whose writes must go
 * out again, so Settle has to see the results of one Push before the next Push runs.
 */
#include "core/sentcopies.h"

namespace velmora {

Writes SentCopies::Push(const PanelState& state) {
    if (wholeState_) {
        // The pending resend set is handed on because the copies are replaced here; slots still
        // owed would otherwise be forgotten.
        copies_ = Primed(state, copies_.resend);
        wholeState_ = false;
    }
    return PushChanges(state, copies_);
}

std::vector<Slot> SentCopies::Settle(const Writes& writes, std::span<const Delivery> deliveries) {
    // A slot is delivered when all its reports were answered (a register and the command that
    // takes it up); one report unanswered decides for the slot.
    std::array<Delivery, kSlotCount> slots;
    slots.fill(Delivery::Answered);
    SlotSet seen;
    for (size_t i = 0; i < writes.size(); ++i) {
        const size_t s = static_cast<size_t>(writes[i].slot);
        if (s >= kSlotCount) continue;
        seen.set(s);
        const Delivery d = i < deliveries.size() ? deliveries[i] : Delivery::NotSent;
        // Unanswered beats the other two and NotSent beats only Answered, in whatever order the
        // reports come: Unanswered then NotSent stays Unanswered.
        if (d == Delivery::Unanswered || (d == Delivery::NotSent && slots[s] == Delivery::Answered))
            slots[s] = d;
    }
    std::vector<Slot> unconfirmed;
    for (size_t s = 0; s < kSlotCount; ++s) {
        if (!seen.test(s) || slots[s] == Delivery::Answered) continue;
        const auto slot = static_cast<Slot>(s);
        if (IsOneShot(slot) && slots[s] == Delivery::Unanswered) {
            unconfirmed.push_back(slot);
        } else {
            copies_.resend.set(s);
        }
    }
    return unconfirmed;
}

bool SentCopies::Owes(const PanelState& state) const {
    if (wholeState_) return true;
    // PushChanges advances the copies it is given, so the question is put to a scratch copy.
    LastHandled copies = copies_;
    return !PushChanges(state, copies).empty();
}

}  // namespace velmora
