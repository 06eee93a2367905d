// The panel on the machine's HID devices.
#include <QApplication>

#include "hid/hidraw.h"
#include "velmoraapp.h"

int main(int argc, char** argv) {
    CVelmoraApp velmora(CVelmoraApp::kPanel);
    if (const std::optional<int> status = velmora.ParseCommandLine(argc, argv, "velmora")) {
        return *status;
    }
    // The options are the program's own: Qt gets only the program's name.
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication app(qtArgc, qtArgv);
    std::unique_ptr<hid::Bus> bus = hid::CreateHidrawBus();
    velmora.InitInstance(bus.get());
    return velmora.ExitStatus();
}
