// velmora-uhid: the simulated processor behind a real kernel HID device, to try the panel without
// the hardware: made through /dev/uhid, or with --usb as a USB gadget that the host's usbhid binds.
// Needs root, and the uhid module or a USB device controller with configfs.
//   velmora-uhid [--vendor ID] [--product ID] [--phys TEXT | --usb [--udc NAME] [--serial TEXT]
//                [--high-speed]] [--numbered] [--others N]
//                [--replug-after MS [--replug-times N] [--down MS]] [--no-answer]
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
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

// Written by the signal handler and polled by SleepMs, which is how a signal reaches the main
// thread. Once set it stays set, so each later SleepMs returns false at once.
std::atomic<bool> g_stop{false};

// Only sets the flag, because few library calls are allowed inside a signal handler; printing and
// taking the device away are left to main.
void OnSignal(int) {
    g_stop.store(true);
}

struct Options {
    uhid::DeviceIdentity identity;
    int others = 0;
    // -1 means no replugging. 0 is a valid value and unplugs without any wait, so main tests for
    // >= 0.
    long replugAfterMs = -1;
    long replugTimes = 1;
    long downMs = 500;
    bool noAnswer = false;
    bool help = false;
};

// The default identifiers come from the same table entry that Parse starts with, so the help text
// follows the table when it changes.
void Usage() {
    std::printf(
        "usage: velmora-uhid [--vendor ID] [--product ID] [--phys TEXT | --usb [--udc "
        "NAME]\n"
        "                    [--serial TEXT] [--high-speed]] [--numbered] [--others N]\n"
        "                    [--replug-after MS [--replug-times N] [--down MS]] "
        "[--no-answer] | --help | --version\n"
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
        "out\n"
        "SIGINT, SIGTERM, SIGHUP and SIGQUIT remove the device. With --usb, gadgets that\n"
        "earlier runs left behind when they were killed are removed at the start.\n",
        usb::AcceptedDevices[0].vendorId, usb::AcceptedDevices[0].productId);
}

// Base 0 lets strtol take decimal, hex and octal: "0x10" gives 16 and "010" gives 8. Empty text,
// trailing characters as in "12x", overflow (told only through errno, hence the reset before the
// call) and values outside low..high all give false and leave `out` untouched.
bool ParseNumber(const char* text, long low, long high, long& out) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 0);
    if (errno != 0 || end == text || *end != '\0' || value < low || value > high) return false;
    out = value;
    return true;
}

// Empty when the command line is good; otherwise what is wrong with it, in one line.
std::string Parse(int argc, char** argv, Options& o) {
    o.identity.vendor = usb::AcceptedDevices[0].vendorId;
    o.identity.product = usb::AcceptedDevices[0].productId;
    bool physGiven = false;
    std::string usbOnly;
    struct Number {
        const char* option;
        long low, high;
        long* out;
    };
    // The table below writes through long pointers, so the values whose fields are narrower land
    // in these locals first and are copied over after the loop. They start at the defaults, so an
    // option that is not given changes nothing.
    long vendor = o.identity.vendor, product = o.identity.product, others = 0;
    const Number numbers[] = {
        {"--vendor", 0, 0xFFFF, &vendor},
        {"--product", 0, 0xFFFF, &product},
        {"--others", 0, 32, &others},
        {"--replug-after", 0, 86400000, &o.replugAfterMs},
        {"--replug-times", 1, 1000000, &o.replugTimes},
        {"--down", 0, 86400000, &o.downMs},
    };
    const auto isText = [](const std::string& a) {
        return a == "--phys" || a == "--udc" || a == "--serial";
    };
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const Number* number = nullptr;
        for (const Number& n : numbers) {
            if (arg == n.option) number = &n;
        }
        // Tested before the option is handled, so each argv[++i] below stays inside the array. The
        // next argument is taken as the value whatever it looks like: "--phys --usb" sets the
        // location to "--usb".
        if ((number != nullptr || isText(arg)) && i + 1 == argc) {
            return "\"" + arg + "\" needs a value";
        }
        if (arg == "--help") {
            // Parsing goes on after --help, so a mistake later on the line is still reported
            // instead of the help.
            o.help = true;
        } else if (arg == "--numbered") {
            o.identity.reportNumber = 1;
        } else if (arg == "--no-answer") {
            o.noAnswer = true;
        } else if (arg == "--usb") {
            o.identity.kind = uhid::DeviceIdentity::Kind::Gadget;
        } else if (arg == "--high-speed") {
            o.identity.highSpeed = true;
            // Remembers the option for the check after the loop, since --usb may still follow it.
            // With several such options the last one is named in the message.
            usbOnly = arg;
        } else if (arg == "--phys") {
            o.identity.phys = argv[++i];
            physGiven = true;
        } else if (arg == "--udc" || arg == "--serial") {
            (arg == "--udc" ? o.identity.udc : o.identity.serial) = argv[++i];
            usbOnly = arg;
        } else if (number != nullptr) {
            if (!ParseNumber(argv[++i], number->low, number->high, *number->out)) {
                return "\"" + arg + "\" takes a number from " + std::to_string(number->low) +
                       " to " + std::to_string(number->high) + ", not \"" + argv[i] + "\"";
            }
        } else {
            return "unknown option \"" + arg + "\"";
        }
    }
    // The casts lose nothing: the table limits both identifiers to 0xFFFF and the count to 32.
    o.identity.vendor = static_cast<uint16_t>(vendor);
    o.identity.product = static_cast<uint16_t>(product);
    o.others = static_cast<int>(others);
    // A gadget's location is its controller's port, not a text of ours.
    const bool usb = o.identity.kind == uhid::DeviceIdentity::Kind::Gadget;
    // Options that depend on each other are checked only here, when the whole line has been read,
    // so their order does not matter.
    if (usb && physGiven) return "--phys is for a uhid device; a USB device's port is its --udc";
    if (!usb && !usbOnly.empty()) return usbOnly + " needs --usb";
    return "";
}

// Sleeps in short steps so that a signal ends the wait; false when told to stop.
bool SleepMs(long ms) {
    // The steady clock keeps the length of the wait right when the system time is changed. With 0
    // ms the loop is normally skipped and the result just tells whether a stop was asked for.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (g_stop.load()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return !g_stop.load();
}

// What killed runs left in configfs would hold: their controllers above all.
void RemoveOrphans() {
    // A gadget that could not be removed whole is only reported. The run goes on, and if that
    // gadget still holds the wanted controller, main names it when plugging in fails.
    for (const uhid::RemovedGadget& gone : uhid::RemoveOrphanGadgets()) {
        if (gone.complete) {
            std::printf("velmora-uhid: removed the gadget %s of process %ld, which is gone\n",
                        gone.name.c_str(), gone.owner.pid);
        } else {
            std::fprintf(stderr,
                         "velmora-uhid: the gadget %s of process %ld, which is gone, was not "
                         "removed whole\n",
                         gone.name.c_str(), gone.owner.pid);
        }
    }
    // Output to a pipe or file is buffered in blocks; the flush lets a reader see the lines now
    // rather than at exit.
    std::fflush(stdout);
}

// What to do about a /dev/uhid that is missing or closed to the user.
const char* UhidHint(int error) {
    // The returned text starts with a space because callers print it straight after the strerror
    // text; an error without advice gives an empty string.
    if (error == ENOENT || error == ENODEV || error == ENXIO) {
        return " (the uhid module is not loaded: sudo modprobe uhid)";
    }
    if (error == EACCES || error == EPERM) {
        return " (only root may use /dev/uhid: run it with sudo)";
    }
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    // Recognised only as the first argument. Parse does not know the option, so in a later place
    // it is reported as unknown.
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        std::puts("velmora-uhid " VELMORA_VERSION_TEXT);
        return 0;
    }
    Options options;
    const std::string problem = Parse(argc, argv, options);
    if (!problem.empty()) {
        std::fprintf(stderr, "velmora-uhid: %s; see velmora-uhid --help\n", problem.c_str());
        // The exit status is 2 for a bad command line and 1 for a device that could not be made or
        // taken away.
        return 2;
    }
    if (options.help) {
        Usage();
        return 0;
    }
    // Every signal that ends a terminal's program by default takes the device away first.
    struct sigaction action {};
    action.sa_handler = OnSignal;
    // Installed before the first device is made, so a signal during the setup does not end the
    // process with devices half made; it is acted on at the next SleepMs.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(signal, &action, nullptr);

    // Declared before the processor, so on an early return the processor is destructed first and
    // these after it. Their destructors take away the devices already made when a later one fails.
    std::vector<std::unique_ptr<uhid::Device>> others;
    for (int i = 0; i < options.others; ++i) {
        uhid::DeviceIdentity other;
        other.name = "Velmora other HID device";
        other.phys = "velmora-uhid/other" + std::to_string(i + 1);
        other.vendor = 0x1234;
        // Products count up from 1 with the index: --others 3 gives 0x0001, 0x0002 and 0x0003, at
        // the locations other1, other2 and other3.
        other.product = static_cast<uint16_t>(0x0001 + i);
        others.push_back(std::make_unique<uhid::Device>(other));
        if (!others.back()->Ok()) {
            std::fprintf(stderr, "velmora-uhid: cannot create a device on /dev/uhid: %s%s\n",
                         std::strerror(others.back()->Error()), UhidHint(others.back()->Error()));
            return 1;
        }
    }

    const bool usb = options.identity.kind == uhid::DeviceIdentity::Kind::Gadget;
    // The controller is chosen here, although Gadget would also take the first one for an empty
    // name, because the messages and the GadgetOn lookup below need to know which it is.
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
    // Must come before Plug: a gadget left bound by a killed run would still hold the controller
    // that this run wants.
    if (usb) RemoveOrphans();
    uhid::VirtualProcessor processor(options.identity);
    // Both settings are made before Plug, so they hold from the moment the host can see the
    // device.
    processor.Processor().SetNoAnswer(options.noAnswer);
    if (usb) processor.SetTaking(!options.noAnswer);
    if (!processor.Plug()) {
        std::string where = "on /dev/uhid";
        if (usb) {
            where = "as a USB gadget on " + options.identity.udc;
            // Looked up only after the failure, to tell a controller that is in use from a missing
            // configfs or module. The /dev/uhid hints do not apply to a gadget and are left out
            // for it.
            const auto holder = uhid::GadgetOn(options.identity.udc);
            where += holder ? " (held by the gadget " + *holder + ")"
                            : " (configfs at /sys/kernel/config, modules libcomposite and "
                              "usb_f_hid)";
        }
        std::fprintf(stderr, "velmora-uhid: cannot create the processor %s: %s%s\n", where.c_str(),
                     std::strerror(processor.Error()), usb ? "" : UhidHint(processor.Error()));
        return 1;
    }
    std::printf("velmora-uhid: processor %04x:%04x %s %s%s\n", options.identity.vendor,
                options.identity.product, usb ? "on USB device controller" : "at",
                usb ? options.identity.udc.c_str() : options.identity.phys.c_str(),
                options.noAnswer ? ", not answering" : "");
    std::fflush(stdout);

    if (options.replugAfterMs >= 0) {
        // Each round waits, unplugs, waits again and plugs in. With --replug-after 1000
        // --replug-times 2 and the default 500 ms down, the device leaves at about 1000 ms,
        // returns at 1500, leaves at 2500 and returns at 3000. A stop during the first wait ends
        // the loop with the device still plugged in.
        for (long i = 0; i < options.replugTimes && SleepMs(options.replugAfterMs); ++i) {
            if (!processor.Unplug()) {
                std::fprintf(stderr, "velmora-uhid: the processor was not unplugged whole\n");
                return 1;
            }
            std::printf("velmora-uhid: unplugged\n");
            std::fflush(stdout);
            // A stop while the device is away leaves the loop without plugging in again, so the
            // code after it runs with the device already unplugged.
            if (!SleepMs(options.downMs)) break;
            if (!processor.Plug()) {
                std::fprintf(stderr, "velmora-uhid: cannot plug in again: %s%s\n",
                             std::strerror(processor.Error()),
                             usb ? "" : UhidHint(processor.Error()));
                return 1;
            }
            std::printf("velmora-uhid: plugged in\n");
            std::fflush(stdout);
        }
    }
    // Holds the device until a signal comes. The length of one wait hardly matters, because
    // SleepMs looks at the flag about every 10 ms.
    while (SleepMs(1000)) {
    }
    bool whole = processor.Unplug();
    // &= evaluates Destroy for each device even after a failure, where && would skip the rest. The
    // explicit call is needed for its result; the destructor's later call finds the device closed
    // and does nothing.
    for (auto& other : others) whole &= other->Destroy();
    if (!whole) {
        std::fprintf(stderr, "velmora-uhid: %ld reports answered, devices not all taken away\n",
                     processor.Outputs());
        return 1;
    }
    std::printf("velmora-uhid: %ld reports answered, device destroyed\n", processor.Outputs());
    return 0;
}
