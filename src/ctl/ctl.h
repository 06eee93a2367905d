// velmoractl's commands, run in-process: the program's main only builds the environment.
#pragma once

#include <chrono>
#include <iosfwd>
#include <string>
#include <vector>

#include "hid/hidbus.h"

namespace ctl {
class Panel;
}

namespace ctl {

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitNo = 1;        // no processor found; bank not whole; presets differ
inline constexpr int kExitNoAccess = 2;  // processor found but not openable
inline constexpr int kExitBusy = 3;      // another program holds the processor
inline constexpr int kExitDevice = 4;    // the processor did not answer, or a lock failed
inline constexpr int kExitFile = 5;      // a bank file cannot be read, used or written
inline constexpr int kExitUsage = 64;    // bad command line, unknown entry, value out of range
inline constexpr int kExitData = 65;     // bad preset JSON

struct Environment {
    hid::Bus* bus = nullptr;  // where to look for the processor; it also names the lock to take
    // How long to wait for the processor's lock: a panel holds it only for one tick's exchange,
    // so wait out one.
    std::chrono::milliseconds lockPatience{1500};
    // The panel running in the session, through which status, apply and the changes of its bank
    // go; null: none, or --direct.
    Panel* panel = nullptr;
};

// args: the words after the program's name.
int Run(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
        std::ostream& err, const Environment& env);

// Whether the words ask to go around a running panel.
bool WantsDirect(const std::vector<std::string>& args);

extern const char* const kUsage;

}  // namespace ctl
