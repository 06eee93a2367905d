/*
 * Puts one failed teardown step on stderr as a line, so `step` must read on after "cannot".
 */
#include "uhid/kerneldevice.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace uhid {

void ReportTeardownFailure(const std::string& step, int err) {
    std::fprintf(stderr, "%s: cannot %s: %s\n", program_invocation_short_name, step.c_str(),
                 std::strerror(err));
}

}  // namespace uhid
