// The main window's view of the processor and of what changed: the polling timer and device
// events handed to the driver, the status line, the progress bar, the turn's notices.
#include <QAbstractButton>
#include <QComboBox>
#include <QEvent>
#include <QProgressBar>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <utility>

#include "dfbc.h"
#include "dlg/messagebox.h"
#include "progresspacer.h"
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

void CVelmoraDlg::SetProgressPos(int pos) {
    auto* bar = qobject_cast<QProgressBar*>(GetDlgItem(kProgressBar));
    if (!bar) return;
    // A wait shorter than a slice is not shown: nobody would see it, and each paint costs the
    // event loop about a millisecond. The bar shows full from its maximum on.
    const int shown = pos < kProgressShownFromMs ? bar->minimum() : std::min(pos, bar->maximum());
    PaceProgress(bar, shown);
}
