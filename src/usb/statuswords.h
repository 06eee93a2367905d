// Where the processor's status table keeps what the panel shows: the change mask, and the
// canceller's notch filters, one word each. Every reader and the simulated processor take the
// layout from here.
#pragma once

#include <cstdint>

#include "usb/report.h"

namespace usb {

// Bit n set: status word n changed since it was last read.
inline constexpr uint32_t kChangeMaskWord = 7;
inline constexpr uint32_t kFirstFilterWord = 8;
inline constexpr int kFilterCount = 16;
inline constexpr uint32_t kLastFilterWord = kFirstFilterWord + kFilterCount - 1;

static_assert(kLastFilterWord < static_cast<uint32_t>(kStatusWords));

}  // namespace usb
