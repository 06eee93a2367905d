/*
 * Finds what changed by comparing snapshots: Look copies the visible state of session and link,
 * and Notice sets it against seen_, the copy last told, and emits a single Changed with the bits
 * that differ. Notice does nothing until SetReady has taken the first copy.
 */
#include "panelchanges.h"

#include <utility>

#include "devicedriver.h"
#include "session/session.h"

CPanelChanges::CPanelChanges(QObject* parent, const velmora::Session& session,
                             const CDeviceDriver& driver)
    : QObject(parent), session_(session), driver_(driver) {}

CPanelChanges::Seen CPanelChanges::Look() const {
    Seen now;
    now.state = session_.Shown();
    now.preset = session_.Current();
    now.names = session_.Bank().names;
    now.edited = session_.Edited();
    now.conflict = session_.Theirs().has_value();
    // Without a link the device fields keep their defaults, so a connected link that goes away
    // shows as a Device change.
    if (const usb::UsbLink* link = driver_.Link()) {
        now.connected = link->Connected() == 1;
        now.chip = link->ChipId();
        now.firmware = link->FirmwareVersion();
        for (size_t i = 0; i < now.words.size(); ++i) now.words[i] = link->StatusWord(i);
    }
    return now;
}

void CPanelChanges::Notice() {
    if (!ready_) return;
    Seen now = Look();
    unsigned what = 0;
    if (now.state != seen_.state) what |= Entries;
    if (now.edited != seen_.edited) what |= Edited;
    if (now.preset != seen_.preset) what |= Preset;
    if (now.names != seen_.names) what |= Names;
    if (now.conflict != seen_.conflict) what |= Conflict;
    if (now.connected != seen_.connected || now.chip != seen_.chip ||
        now.firmware != seen_.firmware || now.words != seen_.words) {
        what |= Device;
    }
    // Stored before the signal, so a slot that calls Notice again compares with the new state and
    // does not tell the same change twice.
    seen_ = std::move(now);
    if (what != 0) emit Changed(what);
}
