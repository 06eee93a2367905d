// Notifications that controls and the window system send to a dialog, and the message map that
// binds them, by control number, to member handlers.
#pragma once

#include <cstdint>
#include <iterator>

class QFont;
class QColor;

namespace dlg {

class Dialog;

enum class Notify {
    Click,         // push button or check box clicked by the user
    SelChange,     // list selection changed by the user
    CustomDraw,    // a slider is about to draw itself
    TabSelChange,  // the tab control's selection changed
    Timer,         // a dialog timer fired (id 0 in the map, timerId set)
    DeviceChange,  // a device arrived or went away (id 0 in the map)
    CtlColor,      // a static control is about to draw: the handler may set colour and font
};

// Colour context of a static control that is about to draw.
struct CtlColor {
    const QColor* textColor = nullptr;  // set by a handler to override the text colour
    const QFont* font = nullptr;        // set by a handler to override the font
};

struct Notification {
    Notify code = Notify::Click;
    int id = 0;  // control number of the sender; 0 for timer and device messages
    Dialog* from = nullptr;
    intptr_t result = 0;  // the notification's result, as a handler sets it
    unsigned timerId = 0;
    uint32_t eventType = 0;           // device change
    const void* eventData = nullptr;  // device change
    CtlColor* color = nullptr;
    bool handlerReturn = true;  // BOOL result of handlers that return one (device change)
};

template <class T>
struct MapEntry {
    Notify code;
    int id;
    void (T::*handler)(Notification&);
};

// Runs the first entry of the map that matches the notification's code and control number.
template <class T, size_t N>
bool DispatchMap(T* self, const MapEntry<T> (&map)[N], Notification& n) {
    for (const auto& e : map) {
        if (e.code == n.code && e.id == n.id) {
            (self->*e.handler)(n);
            return true;
        }
    }
    return false;
}

}  // namespace dlg
