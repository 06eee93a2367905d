// The main window's view of the processor and of what changed: the polling timer and device
// events handed to the driver, the status line, the progress bar, the turn's notices.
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

#include "dfbc.h"
#include "dlg/messagebox.h"
#include "responsewnd.h"
#include "usb/statuswords.h"
#include "velmoradlg.h"
#include "velmoradlgids.h"

using namespace velmoradlg;

void CVelmoraDlg::OnTimer(dlg::Notification&) {
    driver_->OnTimer();
}

void CVelmoraDlg::OnDeviceChange(dlg::Notification& n) {
    n.handlerReturn =
        driver_->OnDeviceChange(n.eventType, static_cast<const usb::DeviceBroadcast*>(n.eventData));
}

void CVelmoraDlg::NoticeSoon() {
    // The turn that starts the pushes tells the observers too.
    driver_->SendEditsSoon();
}

CVelmoraDlg::Noticed CVelmoraDlg::Look() const {
    Noticed now;
    now.state = CurrentState();
    now.preset = session_.Current();
    now.names = session_.Bank().names;
    now.edited = session_.Edited();
    now.conflict = session_.Theirs().has_value();
    if (const usb::UsbLink* link = Link()) {
        now.connected = link->Connected() == 1;
        now.chip = link->ChipId();
        now.firmware = link->FirmwareVersion();
        for (size_t i = 0; i < now.words.size(); ++i) now.words[i] = link->StatusWord(i);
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

namespace {

// Says when a slider of a page has drawn: its entry follows the position it draws, so what the
// user moved is in the page's block once the paint is over.
class DrawWatch : public QObject {
  public:
    DrawWatch(QObject* parent, CDeviceDriver& driver) : QObject(parent), driver_(driver) {}

    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) driver_.SendEditsSoon();
        return false;
    }

  private:
    CDeviceDriver& driver_;
};

}  // namespace

void CVelmoraDlg::WatchEdits() {
    auto* draws = new DrawWatch(this, *driver_);
    const auto soon = [driver = driver_] { driver->SendEditsSoon(); };
    for (const auto& page : pages_) {
        for (auto* slider : page->findChildren<dlg::TrackBar*>()) slider->installEventFilter(draws);
        for (auto* button : page->findChildren<QAbstractButton*>())
            QObject::connect(button, &QAbstractButton::clicked, driver_, soon);
        for (auto* list : page->findChildren<QComboBox*>())
            QObject::connect(list, &QComboBox::activated, driver_, soon);
    }
}

void CVelmoraDlg::ShowDeviceStatus() {
    QString text;
    const usb::UsbLink* link = Link();
    const uint32_t chipId = link ? link->ChipId() : 0;
    if (chipId != 0) {
        const uint32_t fw = link->FirmwareVersion();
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
            words[i] = link->StatusWord(i);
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

void CVelmoraDlg::ShowDeviceBox(const QString& text, bool warning) {
    ShowBox(text, dlg::AppTitle(), warning ? dlg::MB_OK | dlg::MB_ICONWARNING : dlg::MB_OK);
}

void CVelmoraDlg::SetProgressRange(int low, int high) {
    if (auto* bar = qobject_cast<QProgressBar*>(GetDlgItem(kProgressBar))) bar->setRange(low, high);
}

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
