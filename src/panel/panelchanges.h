// What changed in the panel, said to whoever shows it (the bus service, the tray, the preset
// marker, the kept edits) once per turn of the event loop, so that nobody has to look for it.
#pragma once

#include <QObject>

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

    using QObject::QObject;

    // The window is made: what it shows from now on is where observers start.
    bool IsReady() const { return ready_; }
    void SetReady() {
        ready_ = true;
        emit Ready();
    }

  Q_SIGNALS:
    void Ready();
    void Changed(unsigned what);

  private:
    bool ready_ = false;
};
