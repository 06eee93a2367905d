// velmora-uhid: the simulated processor behind a real kernel HID device, to try the panel without
// the hardware: made through /dev/uhid, or with --usb as a USB gadget that the host's usbhid binds.
// Needs root, and the uhid module or a USB device controller with configfs.
//   velmora-uhid [--vendor ID] [--product ID] [--phys TEXT | --usb [--udc NAME] [--serial TEXT]
//                [--high-speed]] [--numbered] [--others N]
//                [--replug-after MS [--replug-times N] [--down MS]] [--no-answer]
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "uhid/gadget.h"
#include "uhid/virtualprocessor.h"
#include "usb/devices.h"
#include "velmora/version.h"

namespace {

std::atomic<bool> g_stop{false};

void OnSignal(int) {
    g_stop.store(true);
}

struct Options {
    uhid::DeviceIdentity identity;
    int others = 0;
    long replugAfterMs = -1;
    long replugTimes = 1;
    long downMs = 500;
    bool noAnswer = false;
};

void Usage() {
    std::fprintf(stderr,
                 "usage: velmora-uhid [--vendor ID] [--product ID] [--phys TEXT | --usb [--udc "
                 "NAME]\n"
                 "                    [--serial TEXT] [--high-speed]] [--numbered] [--others N]\n"
                 "                    [--replug-after MS [--replug-times N] [--down MS]] "
                 "[--no-answer] | --version\n"
                 "  --vendor, --product  identifiers (default: the first accepted pair, "
                 "0x%04x:0x%04x)\n"
                 "  --phys               the device's physical location, standing for a port\n"
                 "  --usb                a USB gadget on a device controller instead of uhid\n"
                 "  --udc NAME           its controller, i.e. its port (default: the first in "
                 "/sys/class/udc)\n"
                 "  --serial TEXT        its serial number string\n"
                 "  --high-speed         enumerate at high speed (default: full speed)\n"
                 "  --numbered           reports carry report number 1\n"
                 "  --others N           first create N HID devices that are no processor\n"
                 "  --replug-after MS    unplug after MS ms and plug in again after --down MS "
                 "(500),\n"
                 "                       --replug-times N times (default 1)\n"
                 "  --no-answer          never answer, as a processor that hangs; over USB it\n"
                 "                       also stops taking reports, so the host's writes time "
                 "out\n",
                 usb::AcceptedDevices[0].vendorId, usb::AcceptedDevices[0].productId);
}

bool ParseNumber(const char* text, long low, long high, long& out) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 0);
    if (errno != 0 || end == text || *end != '\0' || value < low || value > high) return false;
    out = value;
    return true;
}

bool Parse(int argc, char** argv, Options& o) {
    o.identity.vendor = usb::AcceptedDevices[0].vendorId;
    o.identity.product = usb::AcceptedDevices[0].productId;
    bool physGiven = false;
    bool usbOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        long value = 0;
        if (arg == "--numbered") {
            o.identity.reportNumber = 1;
        } else if (arg == "--no-answer") {
            o.noAnswer = true;
        } else if (arg == "--phys" && hasValue) {
            o.identity.phys = argv[++i];
            physGiven = true;
        } else if (arg == "--usb") {
            o.identity.kind = uhid::DeviceIdentity::Kind::Gadget;
        } else if (arg == "--udc" && hasValue) {
            o.identity.udc = argv[++i];
            usbOnly = true;
        } else if (arg == "--serial" && hasValue) {
            o.identity.serial = argv[++i];
            usbOnly = true;
        } else if (arg == "--high-speed") {
            o.identity.highSpeed = true;
            usbOnly = true;
        } else if ((arg == "--vendor" || arg == "--product") && hasValue &&
                   ParseNumber(argv[++i], 0, 0xFFFF, value)) {
            (arg == "--vendor" ? o.identity.vendor : o.identity.product) =
                static_cast<uint16_t>(value);
        } else if (arg == "--others" && hasValue && ParseNumber(argv[++i], 0, 32, value)) {
            o.others = static_cast<int>(value);
        } else if (arg == "--replug-after" && hasValue &&
                   ParseNumber(argv[++i], 0, 86400000, value)) {
            o.replugAfterMs = value;
        } else if (arg == "--replug-times" && hasValue &&
                   ParseNumber(argv[++i], 1, 1000000, value)) {
            o.replugTimes = value;
        } else if (arg == "--down" && hasValue && ParseNumber(argv[++i], 0, 86400000, value)) {
            o.downMs = value;
        } else {
            return false;
        }
    }
    // A gadget's location is its controller's port, not a text of ours.
    const bool usb = o.identity.kind == uhid::DeviceIdentity::Kind::Gadget;
    return usb ? !physGiven : !usbOnly;
}

// Sleeps in short steps so that a signal ends the wait; false when told to stop.
bool SleepMs(long ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (g_stop.load()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return !g_stop.load();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        std::puts("velmora-uhid " VELMORA_VERSION_TEXT);
        return 0;
    }
    Options options;
    if (!Parse(argc, argv, options)) {
        Usage();
        return 2;
    }
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    std::vector<std::unique_ptr<uhid::Device>> others;
    for (int i = 0; i < options.others; ++i) {
        uhid::DeviceIdentity other;
        other.name = "Velmora other HID device";
        other.phys = "velmora-uhid/other" + std::to_string(i + 1);
        other.vendor = 0x1234;
        other.product = static_cast<uint16_t>(0x0001 + i);
        others.push_back(std::make_unique<uhid::Device>(other));
        if (!others.back()->Ok()) {
            std::fprintf(stderr, "velmora-uhid: cannot create a device on /dev/uhid: %s\n",
                         std::strerror(others.back()->Error()));
            return 1;
        }
    }

    const bool usb = options.identity.kind == uhid::DeviceIdentity::Kind::Gadget;
    if (usb && options.identity.udc.empty()) {
        const auto controllers = uhid::DeviceControllers();
        if (controllers.empty()) {
            std::fprintf(stderr,
                         "velmora-uhid: no USB device controller in /sys/class/udc (try "
                         "modprobe dummy_hcd)\n");
            return 1;
        }
        options.identity.udc = controllers.front();
    }
    uhid::VirtualProcessor processor(options.identity);
    processor.Processor().SetNoAnswer(options.noAnswer);
    if (usb) processor.SetTaking(!options.noAnswer);
    if (!processor.Plug()) {
        std::fprintf(stderr, "velmora-uhid: cannot create the processor %s: %s\n",
                     usb ? ("as a USB gadget on " + options.identity.udc +
                            " (configfs at /sys/kernel/config, modules libcomposite and usb_f_hid)")
                               .c_str()
                         : "on /dev/uhid",
                     std::strerror(processor.Error()));
        return 1;
    }
    std::printf("velmora-uhid: processor %04x:%04x %s %s%s\n", options.identity.vendor,
                options.identity.product, usb ? "on USB device controller" : "at",
                usb ? options.identity.udc.c_str() : options.identity.phys.c_str(),
                options.noAnswer ? ", not answering" : "");
    std::fflush(stdout);

    if (options.replugAfterMs >= 0) {
        for (long i = 0; i < options.replugTimes && SleepMs(options.replugAfterMs); ++i) {
            processor.Unplug();
            std::printf("velmora-uhid: unplugged\n");
            std::fflush(stdout);
            if (!SleepMs(options.downMs)) break;
            if (!processor.Plug()) {
                std::fprintf(stderr, "velmora-uhid: cannot plug in again: %s\n",
                             std::strerror(processor.Error()));
                return 1;
            }
            std::printf("velmora-uhid: plugged in\n");
            std::fflush(stdout);
        }
    }
    while (SleepMs(1000)) {
    }
    processor.Unplug();
    std::printf("velmora-uhid: %ld reports answered, device destroyed\n", processor.Outputs());
    return 0;
}
