/*
 * Holds a fixed set of filters that change only when called: the setters store the band, bypass
 * and lock state, and Step reads all three to decide which filters may deepen and whether a free
 * one starts. Callers collect the returned masks and fetch the changed words through FilterWord.
 */
#include "sim/canceller.h"

#include <algorithm>

#include "sim/simdevice.h"

namespace sim {

CancellerModel::CancellerModel(uint64_t seed) : random_(seed) {}

uint32_t CancellerModel::SetBand(uint32_t word) {
    lowPassHz_ = static_cast<uint16_t>(word >> 16);
    highPassHz_ = static_cast<uint16_t>(word & 0xFFFF);
    return 0;
}

uint32_t CancellerModel::SetBypass(uint32_t code) {
    if (code == kBypassOn) bypass_ = true;
    if (code == kBypassOff) bypass_ = false;
    return 0;
}

uint32_t CancellerModel::SetLock(uint32_t code) {
    if (code == kUnlock) {
        lock_ = LockMode::Unlock;
        for (Filter& f : filters_) f.locked = false;
    } else if (code == kActiveLock) {
        // A filter that Step starts later is unlocked, so it still deepens under this mode.
        lock_ = LockMode::ActiveLock;
        for (Filter& f : filters_) f.locked = f.active;
    } else if (code == kAllLock) {
        lock_ = LockMode::AllLock;
    }
    return 0;
}

uint32_t CancellerModel::Clean(uint32_t code) {
    if (code != kCleanCode) return 0;
    uint32_t changed = 0;
    for (int i = 0; i < kFilters; ++i) {
        if (FilterWord(i) != 0) changed |= 1u << i;
        filters_[i] = Filter{};
    }
    return changed;
}

uint32_t CancellerModel::Step() {
    // Returning before any draw leaves the random sequence where it was, so a frozen spell does
    // not alter later steps.
    if (bypass_ || lock_ == LockMode::AllLock) return 0;
    const int low = std::max<int>(20, highPassHz_);
    const int high = std::min<int>(20000, lowPassHz_);
    if (low > high) return 0;

    uint32_t changed = 0;
    for (int i = 0; i < kFilters; ++i) {
        Filter& f = filters_[i];
        if (!f.active || f.locked || f.frequency < low || f.frequency > high) continue;
        if (f.depthField <= kFloorDepthField) continue;
        const uint64_t r = NextRandom(random_);
        if ((r & 1) == 0) continue;
        // A smaller field is a deeper cut: 61 goes to 60 or 59, and 35 less 2 stops at 34.
        f.depthField =
            std::max(kFloorDepthField, f.depthField - 1 - static_cast<int>((r >> 1) % 2));
        changed |= 1u << i;
    }
    const uint64_t r = NextRandom(random_);
    if (r % 3 == 0) {
        for (int i = 0; i < kFilters; ++i) {
            Filter& f = filters_[i];
            if (f.active) continue;
            f.active = true;
            f.locked = false;
            // Both band edges can be drawn: 100 to 200 Hz gives a remainder of 0 to 100.
            f.frequency = static_cast<uint16_t>(
                low + static_cast<int>((r >> 8) % static_cast<uint64_t>(high - low + 1)));
            f.depthField = kNewDepthField;
            changed |= 1u << i;
            break;
        }
    }
    return changed;
}

uint32_t CancellerModel::FilterWord(int index) const {
    const Filter& f = filters_[static_cast<size_t>(index)];
    if (!f.active) return 0;
    return static_cast<uint32_t>(f.frequency) | (static_cast<uint32_t>(f.depthField) << 16);
}

}  // namespace sim
