// The processor as the panel drives it: the link and its polling tick as steps in the event loop,
// the copies of what was last sent, and the processor's lock while an exchange runs. It reads the
// session's values and sends what changed; what the processor says reaches the window through its
// host. Boxes never stack: while one is open, ticks wait and device events stay in the bus.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/pushes.h"
#include "core/sentcopies.h"
#include "session/devicevalues.h"
#include "session/session.h"
#include "usb/devicelock.h"
#include "usb/tickexchange.h"
#include "usb/usblink.h"

class QSocketNotifier;
class QTimer;

namespace hid {
class Bus;
}

class CDeviceDriver : public QObject, private usb::Ui {
  public:
    // What the driver shows through the window.
    class Host {
      public:
        virtual ~Host() = default;
        // A modal box; the driver hears of it through BoxOpening and BoxClosed.
        virtual void ShowDeviceBox(const QString& text, bool warning) = 0;
        virtual void SetProgressRange(int low, int high) = 0;
        virtual void SetProgressPos(int pos) = 0;
        // The processor's identity or status words may have changed.
        virtual void ShowDevice() = 0;
        // The turn that starts the pushes begins: whoever shows the state looks at it first.
        virtual void OnTurn() = 0;
    };

    // `bus` is where the processor is looked for; null drives none (the copies still move on).
    CDeviceDriver(QObject* parent, hid::Bus* bus, velmora::Session& session, Host& host);
    // The link's threads end before anything they touch goes.
    ~CDeviceDriver() override;

    // Makes the link and looks for the processor.
    void Open();
    // Hidden in the background: the link shows no box (the tray and the notifications say it).
    void SetQuiet(bool quiet) {
        quiet_ = quiet;
        if (link_) link_->SetQuiet(quiet);
    }
    // Keeps the values no preset keeps per processor in `folder`, and takes those kept last.
    void KeepValuesIn(const std::string& folder);

    usb::UsbLink* Link() const { return link_.get(); }
    // A polling tick has begun and not yet ended: it runs on in the event loop.
    bool TickRunning() const { return inTick_; }
    // An exchange runs, or the turn that may start one is due.
    bool Busy() const;

    // The polling timer's tick.
    void OnTimer();
    // A device event from the bus.
    bool OnDeviceChange(uint32_t eventType, const usb::DeviceBroadcast* broadcast);
    // Values changed: the pushes start at once, or as the exchange under way ends, with the
    // values of then.
    void SendEditsSoon();
    // The next pushes send the whole state, and start at once.
    void PrimeLastHandled();
    // A box of the window's is opening, or has closed.
    void BoxOpening();
    void BoxClosed();
    bool BoxOpen() const { return boxesOpen_ > 0; }

  private:
    // Without a processor: the copies move on as if the writes went out.
    void SendChangesAndWait();
    void AdvanceTick();
    void EndTick();
    // Begins an exchange unless another program holds the processor.
    void StartExchange(usb::TickExchange::Poll poll);
    void OnPushSoon();
    void LookAtEdits();
    // Tells the user, once, of one-shot requests the processor did not confirm.
    void TellUnconfirmed(const std::vector<velmora::Slot>& requests);
    void DeliverDeviceEvents();
    // A processor was identified: its own kept values go into the pages before its whole state
    // goes out; one never seen before takes the pages' values as they are.
    void TakeValuesOf(const std::string& identity);
    // Writes the values of the processor shown when they changed, at most every kKeepValuesMs.
    void KeepValuesSoon();
    void KeepValues();

    // usb::Ui
    void MessageBox(const std::string& text, bool warningIcon) override;
    void SetProgressRange(int low, int high) override { host_.SetProgressRange(low, high); }
    void SetProgressStep(int) override {}
    void SetProgressPos(int pos) override { host_.SetProgressPos(pos); }
    void RegisterDeviceNotifications() override;

    hid::Bus* bus_;
    velmora::Session& session_;
    Host& host_;
    std::unique_ptr<usb::UsbLink> link_;
    std::unique_ptr<usb::TickExchange> tick_;  // goes before the link it uses
    QSocketNotifier* answerNotifier_ = nullptr;
    QTimer* waitSlice_ = nullptr;  // runs while a tick does
    QSocketNotifier* deviceNotifier_ = nullptr;
    int boxesOpen_ = 0;
    bool inTick_ = false;
    velmora::SentCopies sent_;
    // The writes of the tick under way; empty until its pushes ran.
    std::optional<velmora::Writes> tickWrites_;
    usb::DeviceLock tickLock_;  // held while a tick talks to the processor
    // The link's connection whose processor was last brought to the panel's whole state.
    uint32_t primedConnection_ = 0;
    // Starts the pushes as soon as the event loop turns; while an exchange or a box is under way,
    // as it ends.
    QTimer* pushSoon_ = nullptr;
    bool pushWanted_ = false;         // a change that no exchange has carried yet
    bool identifyWanted_ = false;     // a device change that no exchange has identified after yet
    velmora::PanelState lastSeen_{};  // the values the last look found
    // Requests the processor did not confirm, said once the box open has closed.
    std::vector<velmora::Slot> untold_;
    bool linkBox_ = false;  // the box about to open is the link's, which lends the lock itself
    std::unique_ptr<velmora::DeviceValues> values_;
    std::string identity_;
    velmora::EntryValues keptValues_;
    QTimer* keepValues_ = nullptr;
    bool quiet_ = false;
};
