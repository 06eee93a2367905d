// A small, seeded stand-in for the processor's feedback canceller: sixteen notch filters that
// appear and deepen within the working band, frozen by bypass and by the lock modes, cleared by a
// clean request. Deterministic for a given seed; no threads, no clock.
#pragma once

#include <array>
#include <cstdint>

#include "core/pushes.h"
#include "usb/statuswords.h"

namespace sim {

inline constexpr uint32_t kBypassOn = static_cast<uint32_t>(velmora::kFbcBypassOn);
inline constexpr uint32_t kBypassOff = static_cast<uint32_t>(velmora::kFbcBypassOff);
inline constexpr uint32_t kUnlock = static_cast<uint32_t>(velmora::kFbcUnlock);
inline constexpr uint32_t kActiveLock = static_cast<uint32_t>(velmora::kFbcActiveLock);
inline constexpr uint32_t kAllLock = static_cast<uint32_t>(velmora::kFbcAllLock);
inline constexpr uint32_t kCleanCode = velmora::reg::kFbcCleanCommand;

inline constexpr int kFilters = usb::kFilterCount;

enum class LockMode {
    Unlock,
    ActiveLock,  // the filters active when the lock came are frozen; free ones may still appear
    AllLock,     // nothing moves
};

class CancellerModel {
  public:
    explicit CancellerModel(uint64_t seed);

    // Each returns a mask of the filters (bit i = filter i) whose word changed. Codes the
    // canceller does not know are ignored.
    uint32_t SetBand(uint32_t word);  // low-pass Hz << 16 | high-pass Hz
    uint32_t SetBypass(uint32_t code);
    uint32_t SetLock(uint32_t code);
    uint32_t Clean(uint32_t code);
    uint32_t Step();  // one adaptation step

    // Bits 15..0 frequency in Hz, bits 23..16 depth field (dB + 64); 0 while the filter is unused.
    uint32_t FilterWord(int index) const;
    uint16_t LowPassHz() const { return lowPassHz_; }
    uint16_t HighPassHz() const { return highPassHz_; }
    bool Bypass() const { return bypass_; }
    LockMode Lock() const { return lock_; }

    static constexpr int kNewDepthField = 61;    // -3 dB
    static constexpr int kFloorDepthField = 34;  // -30 dB

  private:
    struct Filter {
        bool active = false;
        bool locked = false;
        uint16_t frequency = 0;
        int depthField = 0;
    };

    uint64_t random_;
    uint16_t lowPassHz_ = 20000;
    uint16_t highPassHz_ = 20;
    bool bypass_ = false;
    LockMode lock_ = LockMode::Unlock;
    std::array<Filter, kFilters> filters_{};
};

}  // namespace sim
