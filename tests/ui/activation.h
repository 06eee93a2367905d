// Keyboard focus for a test's window on every platform the window tests run on.
#pragma once

#include <QApplication>
#include <QGuiApplication>
#include <QWidget>

// A Wayland compositor gives a window the keyboard only through a seat with a keyboard, and a
// headless one has none: the application is told what the compositor would tell it, as the
// offscreen platform does by itself when a window is shown.
inline void FocusAsTheCompositorWould(QWidget* window) {
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        QApplication::setActiveWindow(window);
}
