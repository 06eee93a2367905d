#include <gtest/gtest.h>

#include <QApplication>
#include <QStandardPaths>
#include <cstdlib>

#include "offscreen.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // Only ever on a bus of the test's own: never the user's session.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        std::fprintf(stderr, "dbus_tests: run inside dbus-run-session\n");
        return 1;
    }
    const QString screenFile = UseOffscreenScreen(1920, 1080);
    QApplication app(argc, argv);
    DoneWithOffscreenScreen(screenFile);
    QStandardPaths::setTestModeEnabled(true);
    return RUN_ALL_TESTS();
}
