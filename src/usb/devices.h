// The processors the panel drives, by USB vendor and product identifier. The vendor identifiers are
// build settings (CMake cache variables VELMORA_VENDOR_ID_1 and VELMORA_VENDOR_ID_2).
#pragma once

#include <array>
#include <cstdint>

#if !defined(VELMORA_VENDOR_ID_1) || !defined(VELMORA_VENDOR_ID_2)
#error "VELMORA_VENDOR_ID_1 and VELMORA_VENDOR_ID_2 come from src/usb/CMakeLists.txt"
#endif

namespace usb {

inline constexpr uint16_t kVendorId1 = VELMORA_VENDOR_ID_1;
inline constexpr uint16_t kVendorId2 = VELMORA_VENDOR_ID_2;

struct DeviceId {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
};

inline constexpr std::array<DeviceId, 3> AcceptedDevices{{
    {kVendorId1, 0x0008},
    {kVendorId1, 0x0009},
    {kVendorId2, 0x5020},
}};

constexpr bool IsAcceptedDevice(uint16_t vendorId, uint16_t productId) {
    for (const DeviceId& id : AcceptedDevices) {
        if (id.vendorId == vendorId && id.productId == productId) return true;
    }
    return false;
}

}  // namespace usb
