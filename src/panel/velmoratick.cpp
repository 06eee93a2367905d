// The main window's polling tick: the status poll and the pushes as steps in the event loop, the
// device events, and what the link shows through the window (boxes, progress bar).
#include <QAbstractButton>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEvent>
#include <QProgressBar>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "chorusdlg.h"
#include "core/shownstate.h"
#include "delaydlg.h"
#include "dfbc.h"
#include "dlg/messagebox.h"
#include "dmiscdlg.h"
#include "ineqdlg.h"
#include "noisegatedlg.h"
#include "responsewnd.h"
#include "reverbdlg.h"
#include "usb/statuswords.h"
#include "velmoradlg.h"
#include "velmoradlgids.h"

using namespace velmoradlg;

void CVelmoraDlg::OnTimer(dlg::Notification&) {
    // Held back while a warning box of an earlier tick is open, so boxes never stack and no send
    // runs inside another.
    if (inTick_ || boxesOpen_ > 0) return;
    if (!link_) {
        SendChangesAndWait();
        ShowDeviceStatus();
        return;
    }
    StartExchange(usb::TickExchange::Poll::Status);
}

void CVelmoraDlg::StartExchange(usb::TickExchange::Poll poll) {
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
                sent_.RequestWholeState();
            }
            // Whatever changed until now goes with these writes.
            lastSeen_ = CurrentState();
            pushWanted_ = false;
            tickWrites_ = sent_.Push(lastSeen_);
            return *tickWrites_;
        },
        poll);
    waitSlice_->start();
    AdvanceTick();
}

void CVelmoraDlg::AdvanceTick() {
    // A box serves the event loop while it is open: a tick stopped for it runs out the reports
    // under way, any other goes on once the box has closed.
    if (!inTick_ || (boxesOpen_ > 0 && !tick_->Stopping())) return;
    tick_->Advance();
    if (!tick_->Running()) EndTick();
}

void CVelmoraDlg::EndTick() {
    // A tick stopped before its end put back what it did not send.
    if (tick_->Stopping()) pushWanted_ = true;
    tick_->Abort();
    std::vector<velmora::Slot> unconfirmed;
    if (tickWrites_) unconfirmed = sent_.Settle(*tickWrites_, tick_->Deliveries());
    tickWrites_.reset();
    waitSlice_->stop();
    tickLock_.Release();
    inTick_ = false;
    ShowDeviceStatus();
    if (!unconfirmed.empty()) {
        // Boxes never stack: said when the one open has closed.
        if (boxesOpen_ > 0) {
            untold_.insert(untold_.end(), unconfirmed.begin(), unconfirmed.end());
        } else {
            TellUnconfirmed(unconfirmed);
        }
    }
    // What changed meanwhile follows at once, with the values of then.
    if ((pushWanted_ || identifyWanted_) && pushSoon_) pushSoon_->start();
}

void CVelmoraDlg::SendEditsSoon() {
    if (pushSoon_) pushSoon_->start();
}

void CVelmoraDlg::NoticeSoon() {
    // The turn that starts the pushes tells the observers too.
    SendEditsSoon();
}

CVelmoraDlg::Noticed CVelmoraDlg::Look() const {
    Noticed now;
    now.state = CurrentState();
    now.preset = bank_.current;
    now.names = bank_.names;
    now.edited = HasUnsavedEdits();
    now.conflict = theirs_.has_value();
    if (link_) {
        now.connected = link_->Connected() == 1;
        now.chip = link_->ChipId();
        now.firmware = link_->FirmwareVersion();
        for (size_t i = 0; i < now.words.size(); ++i) now.words[i] = link_->StatusWord(i);
    }
    return now;
}

void CVelmoraDlg::Notice() {
    Noticed now = Look();
    unsigned what = 0;
    if (now.state != noticed_.state) what |= CPanelChanges::Entries;
    if (now.edited != noticed_.edited) what |= CPanelChanges::Edited;
    if (now.preset != noticed_.preset) what |= CPanelChanges::Preset;
    if (now.names != noticed_.names) what |= CPanelChanges::Names;
    if (now.conflict != noticed_.conflict) what |= CPanelChanges::Conflict;
    if (now.connected != noticed_.connected || now.chip != noticed_.chip ||
        now.firmware != noticed_.firmware || now.words != noticed_.words) {
        what |= CPanelChanges::Device;
    }
    noticed_ = std::move(now);
    if (what != 0) emit changes_->Changed(what);
}

void CVelmoraDlg::LookAtEdits() {
    // The values this turn's Notice read.
    const velmora::PanelState& state = noticed_.state;
    if (state == lastSeen_) return;
    lastSeen_ = state;
    pushWanted_ = true;
}

void CVelmoraDlg::OnPushSoon() {
    Notice();
    // ShowBox comes back here when the last box has closed.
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

namespace {

// Says when a slider of a page has drawn: its entry follows the position it draws, so what the
// user moved is in the page's block once the paint is over.
class DrawWatch : public QObject {
  public:
    DrawWatch(QObject* parent, QTimer* soon) : QObject(parent), soon_(soon) {}

    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) soon_->start();
        return false;
    }

  private:
    QTimer* soon_;
};

}  // namespace

void CVelmoraDlg::WatchEdits() {
    pushSoon_ = new QTimer(this);
    pushSoon_->setSingleShot(true);
    pushSoon_->setInterval(0);  // every change of one event-loop turn in one start
    QObject::connect(pushSoon_, &QTimer::timeout, this, [this] { OnPushSoon(); });
    auto* draws = new DrawWatch(this, pushSoon_);
    for (const auto& page : pages_) {
        for (auto* slider : page->findChildren<dlg::TrackBar*>()) slider->installEventFilter(draws);
        for (auto* button : page->findChildren<QAbstractButton*>())
            QObject::connect(button, &QAbstractButton::clicked, pushSoon_,
                             qOverload<>(&QTimer::start));
        for (auto* list : page->findChildren<QComboBox*>())
            QObject::connect(list, &QComboBox::activated, pushSoon_, qOverload<>(&QTimer::start));
    }
}

void CVelmoraDlg::TellUnconfirmed(const std::vector<velmora::Slot>& requests) {
    std::string names;
    for (velmora::Slot slot : requests) {
        if (!names.empty()) names += " and ";
        names += velmora::SlotName(slot);
    }
    // Said once the tick has let the processor go, and no tick starts while the box is open. The
    // request is not sent again by itself: a second clean or store would act a second time.
    const bool one = requests.size() == 1;
    ShowBox(
        QString::fromStdString("The processor did not confirm the " + names +
                               (one ? " request. It may or may not have been carried out; it "
                                      "is not sent again unless you ask for it again."
                                    : " requests. They may or may not have been carried out; "
                                      "they are not sent again unless you ask for them again.")),
        dlg::AppTitle(), dlg::MB_OK | dlg::MB_ICONWARNING);
}

void CVelmoraDlg::ShowDeviceStatus() {
    QString text;
    const uint32_t chipId = link_ ? link_->ChipId() : 0;
    if (chipId != 0) {
        const uint32_t fw = link_->FirmwareVersion();
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "Device: %c%c%c%c", static_cast<char>(chipId >> 24),
                      static_cast<char>(chipId >> 16), static_cast<char>(chipId >> 8),
                      static_cast<char>(chipId));
        text = QString::fromLatin1(buffer);
        std::snprintf(buffer, sizeof buffer, ",FW:%d.%d.%d", static_cast<int>((fw >> 8) & 0xF),
                      static_cast<int>((fw >> 4) & 0xF), static_cast<int>(fw & 0xF));
        text += QString::fromLatin1(buffer);
        std::array<int32_t, usb::kStatusWords> words{};
        for (size_t i = 0; i < words.size(); ++i) {
            words[i] = link_->StatusWord(i);
        }
        fbc_->ShowFilterLabels(words.data(), usb::kFirstFilterWord);
        if (response_)
            response_->SetCanceller(words.data() + usb::kFirstFilterWord, fbc_->Block()[0],
                                    fbc_->Block()[1]);
    } else {
        text = QStringLiteral("NO Device");
        if (response_) response_->SetCanceller(nullptr, fbc_->Block()[0], fbc_->Block()[1]);
    }
    if (text != statusText_) {
        statusText_ = text;
        SetDlgItemText(kStatusLine, text);
    }
    NoticeSoon();
}

velmora::PanelState CVelmoraDlg::CurrentState() const {
    velmora::PanelState state;
    state.eq = Page<CInEQDlg>()->Block();
    state.fbc = fbc_->Block();
    state.gate = Page<CNoiseGateDlg>()->Block();
    state.reverb = Page<CReverbDlg>()->Block();
    state.delay = Page<CDelayDlg>()->Block();
    state.chorus = Page<CChorusDlg>()->Block();
    state.misc = Page<CDMiscDlg>()->Block();
    state.presetIndex = bank_.current;
    return velmora::ClampedToSliders(state);  // what the sliders show, not a stored stray byte
}

void CVelmoraDlg::PrimeLastHandled() {
    sent_.RequestWholeState();
    pushWanted_ = true;
    SendEditsSoon();
}

void CVelmoraDlg::SendChangesAndWait() {
    // The copies move on whether or not a device listens; without one nothing is sent.
    for (const velmora::Write& w : sent_.Push(CurrentState())) {
        if (!link_) continue;
        if (w.command) {
            link_->SendCommand(w.address);
        } else {
            link_->WriteRegister(w.address, w.data);
        }
    }
}

// ---- device link ----

void CVelmoraDlg::OnDeviceChange(dlg::Notification& n) {
    const auto* broadcast = static_cast<const usb::DeviceBroadcast*>(n.eventData);
    if (!link_) {
        n.handlerReturn = true;
        return;
    }
    const bool wasConnected = link_->Connected() == 1;
    n.handlerReturn = link_->OnDeviceChange(n.eventType, broadcast);
    // A tick still talking to the processor that has gone ends here: nothing more goes to it,
    // and its wait is not waited out.
    if (inTick_ && wasConnected && link_->Connected() == 0) EndTick();
    // A processor plugged in, or sent back to identification by another device's change, is
    // identified at once (and, new to the panel, brought to its state), not at the next tick.
    if (link_->Connected() == 1 && link_->ChipId() == 0) identifyWanted_ = true;
    NoticeSoon();
}

void CVelmoraDlg::DeliverDeviceEvents() {
    if (!bus_) return;
    for (const hid::DeviceEvent& e : bus_->TakeEvents()) {
        usb::DeviceBroadcast broadcast{usb::kDevTypDeviceInterface, e.path};
        dlg::Notification n;
        n.code = dlg::Notify::DeviceChange;
        n.eventType = e.type;
        n.eventData = &broadcast;
        SendNotify(n);
    }
}

void CVelmoraDlg::RegisterDeviceNotifications() {
    if (!bus_ || deviceNotifier_) return;
    const int fd = bus_->NotificationFd();
    if (fd < 0) return;
    deviceNotifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    QObject::connect(deviceNotifier_, &QSocketNotifier::activated, this,
                     [this] { DeliverDeviceEvents(); });
}

void CVelmoraDlg::MessageBox(const std::string& text, bool warningIcon) {
    // The link's boxes come when a report did not go out, so nothing of the tick is under way:
    // the processor is free for other programs while the user reads. Taken back after, or, when
    // another program has it by then, the tick stops and what it still had goes out next time.
    const bool lent = inTick_ && tickLock_.Held();
    if (lent) tickLock_.Release();
    linkBox_ = true;
    ShowBox(QString::fromStdString(text), dlg::AppTitle(),
            warningIcon ? dlg::MB_OK | dlg::MB_ICONWARNING : dlg::MB_OK);
    if (lent && inTick_ && link_->Connected()) {
        tickLock_ = link_->LockDevice();
        if (tickLock_.Status() == usb::LockStatus::Busy) tick_->Stop();
    }
}

void CVelmoraDlg::SetProgressRange(int low, int high) {
    if (auto* bar = qobject_cast<QProgressBar*>(GetDlgItem(kProgressBar))) bar->setRange(low, high);
}

void CVelmoraDlg::SetProgressStep(int) {}

namespace {

// Paces the progress bar's paints: a value goes to the bar only when it moves the bar's fill by at
// least a pixel, and no more often than the screen refreshes; a value held back by the second rule
// follows when the frame's time has come, so the bar still ends where the wait left it.
class ProgressPacer : public QObject {
  public:
    explicit ProgressPacer(QProgressBar* bar) : QObject(bar), bar_(bar) {
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { Apply(); });
    }

    static ProgressPacer& Of(QProgressBar* bar) {
        for (QObject* child : bar->children()) {
            if (auto* pacer = dynamic_cast<ProgressPacer*>(child)) return *pacer;
        }
        return *new ProgressPacer(bar);
    }

    void Show(int value) {
        wanted_ = value;
        if (timer_.isActive()) return;
        const int frameMs = FrameMs();
        if (shown_.isValid() && shown_.elapsed() < frameMs) {
            timer_.start(frameMs - static_cast<int>(shown_.elapsed()));
            return;
        }
        Apply();
    }

  private:
    int FrameMs() const {
        const QScreen* screen = bar_->screen();
        const double hz = screen ? screen->refreshRate() : 60.0;
        return static_cast<int>(std::ceil(1000.0 / std::clamp(hz, 1.0, 1000.0)));
    }

    // The fill's width in pixels for a value.
    int Fill(int value) const {
        const int span = bar_->maximum() - bar_->minimum();
        if (span <= 0) return 0;
        return static_cast<int>(static_cast<long long>(value - bar_->minimum()) *
                                bar_->contentsRect().width() / span);
    }

    void Apply() {
        if (bar_->value() == wanted_ || Fill(bar_->value()) == Fill(wanted_)) return;
        // The bar would repaint at once; the event loop paints it instead, with whatever else
        // changed in this turn.
        bar_->setUpdatesEnabled(false);
        bar_->setValue(wanted_);
        bar_->setUpdatesEnabled(true);
        shown_.start();
    }

    QProgressBar* bar_;
    QTimer timer_;
    QElapsedTimer shown_;
    int wanted_ = 0;
};

}  // namespace

void CVelmoraDlg::SetProgressPos(int pos) {
    auto* bar = qobject_cast<QProgressBar*>(GetDlgItem(kProgressBar));
    if (!bar) return;
    // A wait shorter than a slice is not shown: nobody would see it, and each paint costs the
    // event loop about a millisecond. The bar shows full from its maximum on.
    const int shown = pos < kProgressShownFromMs ? bar->minimum() : std::min(pos, bar->maximum());
    ProgressPacer::Of(bar).Show(shown);
}
