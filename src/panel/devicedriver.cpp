#include "devicedriver.h"

#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <utility>

#include "hid/hidbus.h"

CDeviceDriver::CDeviceDriver(QObject* parent, hid::Bus* bus, velmora::Session& session, Host& host)
    : QObject(parent), bus_(bus), session_(session), host_(host) {
    pushSoon_ = new QTimer(this);
    pushSoon_->setSingleShot(true);
    pushSoon_->setInterval(0);  // every change of one event-loop turn in one start
    QObject::connect(pushSoon_, &QTimer::timeout, this, [this] { OnPushSoon(); });
}

namespace {

constexpr int kKeepValuesMs = 250;

// Until processors are told apart by their own serial numbers, a processor is known by the chip
// its identification reports.
std::string IdentityOf(uint32_t chipId) {
    char text[16];
    std::snprintf(text, sizeof text, "chip-%08X", chipId);
    return text;
}

}  // namespace

CDeviceDriver::~CDeviceDriver() {
    if (keepValues_ && keepValues_->isActive()) KeepValues();
    // The worker threads end before any state they touch goes away, and the answer descriptor is
    // no longer watched when the link closes it.
    if (link_) link_->Shutdown();
    delete answerNotifier_;
    answerNotifier_ = nullptr;
}

void CDeviceDriver::Open() {
    if (!bus_) return;
    link_ = std::make_unique<usb::UsbLink>(*bus_, static_cast<usb::Ui&>(*this));
    tick_ = std::make_unique<usb::TickExchange>(*link_);
    // The tick waits for the device in the event loop: woken by the answers, and each wait slice
    // so that the progress bar moves and a report's second runs out.
    if (link_->AnswerFd() >= 0) {
        answerNotifier_ = new QSocketNotifier(link_->AnswerFd(), QSocketNotifier::Read, this);
        QObject::connect(answerNotifier_, &QSocketNotifier::activated, this, [this] {
            link_->DrainAnswerFd();
            AdvanceTick();
        });
    }
    waitSlice_ = new QTimer(this);
    waitSlice_->setInterval(usb::kWaitSlice);
    QObject::connect(waitSlice_, &QTimer::timeout, this, [this] { AdvanceTick(); });
    link_->SetQuiet(quiet_);
    link_->OpenDevice();
}

void CDeviceDriver::OnTimer() {
    // Held back while a box is open, so boxes never stack and no send runs inside another.
    if (inTick_ || boxesOpen_ > 0) return;
    if (!link_) {
        SendChangesAndWait();
        host_.ShowDevice();
        return;
    }
    StartExchange(usb::TickExchange::Poll::Status);
}

void CDeviceDriver::StartExchange(usb::TickExchange::Poll poll) {
    // An exchange holds the processor's lock until it ends; while another program (velmoractl)
    // holds it, the exchange waits, and what changed goes out with the next tick.
    if (link_->Connected()) {
        tickLock_ = link_->LockDevice();
        if (tickLock_.Status() == usb::LockStatus::Busy) return;
    }
    // This exchange identifies the processor if it is not identified.
    if (link_->ChipId() == 0) identifyWanted_ = false;
    inTick_ = true;
    tick_->Start(
        [this] {
            // A processor identified for the first time since it was plugged in (or back, or
            // power-cycled) holds a state of its own: bring it to what the panel shows. Another
            // device coming or going makes the tick identify it again, but it is the same
            // processor.
            if (link_->ChipId() != 0 && link_->Connections() != primedConnection_) {
                primedConnection_ = link_->Connections();
                TakeValuesOf(IdentityOf(link_->ChipId()));
                sent_.RequestWholeState();
            }
            // Whatever changed until now goes with these writes.
            lastSeen_ = session_.Shown();
            pushWanted_ = false;
            tickWrites_ = sent_.Push(lastSeen_);
            return *tickWrites_;
        },
        poll);
    waitSlice_->start();
    AdvanceTick();
}

void CDeviceDriver::AdvanceTick() {
    // A box serves the event loop while it is open: a tick stopped for it runs out the reports
    // under way, any other goes on once the box has closed.
    if (!inTick_ || (boxesOpen_ > 0 && !tick_->Stopping())) return;
    tick_->Advance();
    if (!tick_->Running()) EndTick();
}

void CDeviceDriver::EndTick() {
    // A tick stopped before its end put back what it did not send.
    if (tick_->Stopping()) pushWanted_ = true;
    tick_->Abort();
    // A tick whose every write was answered goes on at once with what is still owed (the
    // equaliser goes out a band an exchange); one that met trouble leaves it to the next tick.
    bool delivered = !tick_->Stopping() && tickWrites_.has_value();
    std::vector<velmora::Slot> unconfirmed;
    if (tickWrites_) {
        const auto deliveries = tick_->Deliveries();
        for (size_t i = 0; i < tickWrites_->size(); ++i) {
            delivered =
                delivered && i < deliveries.size() && deliveries[i] == velmora::Delivery::Answered;
        }
        unconfirmed = sent_.Settle(*tickWrites_, deliveries);
    }
    tickWrites_.reset();
    waitSlice_->stop();
    tickLock_.Release();
    inTick_ = false;
    host_.ShowDevice();
    if (!unconfirmed.empty()) {
        // Boxes never stack: said when the one open has closed.
        if (boxesOpen_ > 0) {
            untold_.insert(untold_.end(), unconfirmed.begin(), unconfirmed.end());
        } else {
            TellUnconfirmed(unconfirmed);
        }
    }
    // What changed meanwhile follows at once, with the values of then.
    if (delivered && link_->Connected() == 1 && sent_.Owes(session_.Shown())) pushWanted_ = true;
    if (pushWanted_ || identifyWanted_) pushSoon_->start();
}

bool CDeviceDriver::Busy() const {
    return inTick_ || pushSoon_->isActive();
}

void CDeviceDriver::SendEditsSoon() {
    pushSoon_->start();
}

void CDeviceDriver::LookAtEdits() {
    const velmora::PanelState state = session_.Shown();
    if (state == lastSeen_) return;
    lastSeen_ = state;
    pushWanted_ = true;
}

void CDeviceDriver::OnPushSoon() {
    host_.OnTurn();
    KeepValuesSoon();
    // BoxClosed comes back here when the last box has closed.
    if (boxesOpen_ > 0) return;
    if (!untold_.empty()) {
        TellUnconfirmed(std::exchange(untold_, {}));
        return;
    }
    LookAtEdits();
    // Without a processor the polling tick moves the copies on; the exchange under way is
    // followed by this one as it ends.
    if (!(pushWanted_ || identifyWanted_) || inTick_ || !link_ || link_->Connected() != 1) return;
    StartExchange(usb::TickExchange::Poll::IdentifyOnly);
}

void CDeviceDriver::BoxOpening() {
    // While a box is open, ticks are held back and device events wait in the bus, so boxes never
    // stack and no handler runs inside another.
    ++boxesOpen_;
    if (deviceNotifier_) deviceNotifier_->setEnabled(false);
    // The processor is not kept from other programs while the user reads: a tick under way sends
    // nothing more and lets it go as its reports under way end; what it did not send goes out
    // once the box has closed. The link's own boxes lend it themselves.
    const bool lends = std::exchange(linkBox_, false);
    if (inTick_ && !lends) tick_->Stop();
}

void CDeviceDriver::BoxClosed() {
    if (--boxesOpen_ > 0) return;
    if (deviceNotifier_) deviceNotifier_->setEnabled(true);
    SendEditsSoon();
}

void CDeviceDriver::TellUnconfirmed(const std::vector<velmora::Slot>& requests) {
    std::string names;
    for (velmora::Slot slot : requests) {
        if (!names.empty()) names += " and ";
        names += velmora::SlotName(slot);
    }
    // Said once the tick has let the processor go, and no tick starts while the box is open. The
    // request is not sent again by itself: a second clean or store would act a second time.
    const bool one = requests.size() == 1;
    host_.ShowDeviceBox(
        QString::fromStdString("The processor did not confirm the " + names +
                               (one ? " request. It may or may not have been carried out; it "
                                      "is not sent again unless you ask for it again."
                                    : " requests. They may or may not have been carried out; "
                                      "they are not sent again unless you ask for them again.")),
        true);
}

void CDeviceDriver::PrimeLastHandled() {
    sent_.RequestWholeState();
    pushWanted_ = true;
    SendEditsSoon();
}

void CDeviceDriver::SendChangesAndWait() {
    // The copies move on whether or not a device listens; without one nothing is sent.
    for (const velmora::Write& w : sent_.Push(session_.Shown())) {
        if (!link_) continue;
        if (w.command) {
            link_->SendCommand(w.address);
        } else {
            link_->WriteRegister(w.address, w.data);
        }
    }
}

bool CDeviceDriver::OnDeviceChange(uint32_t eventType, const usb::DeviceBroadcast* broadcast) {
    if (!link_) return true;
    const bool wasConnected = link_->Connected() == 1;
    const uint32_t connections = link_->Connections();
    const bool handled = link_->OnDeviceChange(eventType, broadcast);
    // A tick still talking to the processor that has gone ends here: nothing more goes to it,
    // and its wait is not waited out. The link may have taken another processor in its place at
    // once (one plugged in while the first was connected): the tick ends for that too.
    if (inTick_ && wasConnected &&
        (link_->Connected() == 0 || link_->Connections() != connections)) {
        EndTick();
    }
    // A processor plugged in, or sent back to identification by another device's change, is
    // identified at once (and, new to the panel, brought to its state), not at the next tick.
    if (link_->Connected() == 1 && link_->ChipId() == 0) identifyWanted_ = true;
    SendEditsSoon();
    return handled;
}

void CDeviceDriver::DeliverDeviceEvents() {
    if (!bus_) return;
    for (const hid::DeviceEvent& e : bus_->TakeEvents()) {
        const usb::DeviceBroadcast broadcast{usb::kDevTypDeviceInterface, e.path};
        OnDeviceChange(e.type, &broadcast);
    }
}

void CDeviceDriver::RegisterDeviceNotifications() {
    if (!bus_ || deviceNotifier_) return;
    const int fd = bus_->NotificationFd();
    if (fd < 0) return;
    deviceNotifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    QObject::connect(deviceNotifier_, &QSocketNotifier::activated, this,
                     [this] { DeliverDeviceEvents(); });
}

void CDeviceDriver::MessageBox(const std::string& text, bool warningIcon) {
    // The link's boxes come when a report did not go out, so nothing of the tick is under way:
    // the processor is free for other programs while the user reads. Taken back after, or, when
    // another program has it by then, the tick stops and what it still had goes out next time.
    const bool lent = inTick_ && tickLock_.Held();
    if (lent) tickLock_.Release();
    linkBox_ = true;
    host_.ShowDeviceBox(QString::fromStdString(text), warningIcon);
    if (lent && inTick_ && link_->Connected()) {
        tickLock_ = link_->LockDevice();
        if (tickLock_.Status() == usb::LockStatus::Busy) tick_->Stop();
    }
}

void CDeviceDriver::KeepValuesIn(const std::string& folder) {
    values_ = std::make_unique<velmora::DeviceValues>(folder);
    keepValues_ = new QTimer(this);
    keepValues_->setSingleShot(true);
    keepValues_->setInterval(kKeepValuesMs);
    QObject::connect(keepValues_, &QTimer::timeout, this, [this] { KeepValues(); });
    // The values of the processor used last are the pages' until one is identified.
    if (auto latest = values_->ReadLatest()) {
        identity_ = latest->first;
        keptValues_ = latest->second;
        session_.SetEntries(latest->second);
    }
}

void CDeviceDriver::TakeValuesOf(const std::string& identity) {
    if (!values_ || identity == identity_) return;
    if (keepValues_->isActive()) KeepValues();
    identity_ = identity;
    if (std::optional<velmora::EntryValues> kept = values_->Read(identity)) {
        keptValues_ = *kept;
        session_.SetEntries(*kept);
    } else {
        keptValues_.clear();  // nothing kept for it yet: the pages' values are, soon
    }
    KeepValuesSoon();
}

void CDeviceDriver::KeepValuesSoon() {
    if (!values_ || identity_.empty() || keepValues_->isActive()) return;
    if (velmora::DeviceValuesOf(session_.State()) != keptValues_) keepValues_->start();
}

void CDeviceDriver::KeepValues() {
    keepValues_->stop();
    keptValues_ = velmora::DeviceValuesOf(session_.State());
    values_->Keep(identity_, keptValues_);
}
