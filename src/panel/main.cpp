// The panel on the machine's HID devices.
#include <QApplication>
#include <cstdio>
#include <cstring>

#include "hid/hidraw.h"
#include "velmora/version.h"
#include "velmoraapp.h"

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        std::puts("velmora " VELMORA_VERSION_TEXT);
        return 0;
    }
    CVelmoraApp velmora;
    if (const std::optional<int> status = velmora.ParseCommandLine(argc, argv)) return *status;
    // The options are the program's own: Qt gets only the program's name.
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication app(qtArgc, qtArgv);
    std::unique_ptr<hid::Bus> bus = hid::CreateHidrawBus();
    velmora.InitInstance(bus.get());
    return 0;
}
