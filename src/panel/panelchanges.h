// What changed in the panel, said to whoever shows it (the bus service, the tray, the preset
// marker, the kept edits) once per turn of the event loop, so that nobody has to look for it.
#pragma once

#include <QObject>
#include <array>
#include <string>

#include "core/presetbank.h"
#include "core/pushes.h"
#include "usb/statuswords.h"

class CDeviceDriver;
namespace velmora {
class Session;
}

class CPanelChanges : public QObject {
    Q_OBJECT

  public:
    enum What : unsigned {
        Entries = 1u << 0,   // a page's value
        Edited = 1u << 1,    // whether the preset shown has unsaved edits
        Preset = 1u << 2,    // the preset shown
        Names = 1u << 3,     // a preset's name
        Conflict = 1u << 4,  // another program's change of the preset shown, while edited
        Device = 1u << 5,    // the processor: there or not, its identity, its status words
    };

    CPanelChanges(QObject* parent, const velmora::Session& session, const CDeviceDriver& driver);

    // Compares with what was last told and tells what differs.
    void Notice();

    // The window is made: what it shows from now on is where observers start.
    bool IsReady() const { return ready_; }
    void SetReady() {
        seen_ = Look();
        ready_ = true;
        emit Ready();
    }

  Q_SIGNALS:
    void Ready();
    void Changed(unsigned what);

  private:
    struct Seen {
        velmora::PanelState state{};
        int preset = -1;
        std::array<std::string, velmora::kPresetCount> names{};
        bool edited = false, conflict = false;
        bool connected = false;
        uint32_t chip = 0, firmware = 0;
        std::array<int32_t, usb::kStatusWords> words{};
    };
    Seen Look() const;

    const velmora::Session& session_;
    const CDeviceDriver& driver_;
    Seen seen_;
    bool ready_ = false;
};
