#include <gtest/gtest.h>

#include <QApplication>
#include <QStandardPaths>
#include <cstdio>

#include "fakedesktop.h"

FakeDesktop* desktop = nullptr;

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // Only ever on a bus and a display of the test's own: never the user's session.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") ||
        qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "background_tests: run inside dbus-run-session and xvfb-run\n");
        return 1;
    }
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    // Up before the first look for a tray, which Qt makes once a run.
    FakeDesktop fake;
    fake.Start();
    desktop = &fake;
    const int status = RUN_ALL_TESTS();
    fake.Stop();
    return status;
}
