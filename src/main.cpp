// The panel on the machine's HID devices.
#include <QApplication>

#include "hid/hidraw.h"
#include "velmoraapp.h"

int main(int, char** argv) {
    // The program reads no command line: Qt gets only the program's name.
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication app(qtArgc, qtArgv);
    std::unique_ptr<hid::Bus> bus = hid::CreateHidrawBus();
    CVelmoraApp velmora;
    velmora.InitInstance(bus.get());
    return 0;
}
