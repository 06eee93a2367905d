#include <gtest/gtest.h>

#include <QApplication>
#include <QStandardPaths>

#include "offscreen.h"

int main(int argc, char** argv) {
    // A desktop's screen, on which the whole window fits.
    const QString screenFile = UseOffscreenScreen(1920, 1080);
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    DoneWithOffscreenScreen(screenFile);
    // Settings the tests write (the response window's) never reach the user's own.
    QStandardPaths::setTestModeEnabled(true);
    return RUN_ALL_TESTS();
}
