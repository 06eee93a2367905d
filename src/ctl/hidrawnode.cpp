/*
 * Turns a path from the hidraw bus into a device node by rebuilding the bus's name for each
 * present hidraw device and comparing it with the one asked for. A path without the physical
 * prefix comes straight back and needs no udev. A match depends on PhysicalPathOf building names
 * just as the bus does, letter case aside.
 */
#include "ctl/hidrawnode.h"

#include <libudev.h>

#include <algorithm>
#include <cctype>

#include "hid/hidrawparse.h"

namespace ctl {
namespace {

bool EqualsIgnoreCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// The name the hidraw bus gives the device: its parent HID device's location and identifiers.
std::string PhysicalPathOf(udev_device* device) {
    // The parent belongs to device and goes away with it, so it gets no unref of its own.
    udev_device* hid = udev_device_get_parent_with_subsystem_devtype(device, "hid", nullptr);
    const char* node = udev_device_get_devnode(device);
    if (hid == nullptr) return node != nullptr ? node : "";
    const char* phys = udev_device_get_property_value(hid, "HID_PHYS");
    const char* instance = udev_device_get_sysname(hid);
    const char* hidId = udev_device_get_property_value(hid, "HID_ID");
    const auto id = hid::hidraw::ParseHidId(hidId != nullptr ? hidId : "");
    // A missing property becomes an empty string, and an HID_ID that does not parse gives vendor
    // and product 0.
    return hid::hidraw::PhysicalPath(phys != nullptr ? phys : "",
                                     instance != nullptr ? instance : "", id ? id->vendor : 0,
                                     id ? id->product : 0);
}

}  // namespace

std::optional<std::string> HidrawNodeOf(const std::string& busPath) {
    if (busPath.rfind(hid::hidraw::kPhysicalPathPrefix, 0) != 0) return busPath;
    udev* context = udev_new();
    if (context == nullptr) return std::nullopt;
    std::optional<std::string> found;
    udev_enumerate* enumeration = udev_enumerate_new(context);
    if (enumeration != nullptr && udev_enumerate_add_match_subsystem(enumeration, "hidraw") >= 0 &&
        udev_enumerate_scan_devices(enumeration) >= 0) {
        udev_list_entry* entry = nullptr;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumeration)) {
            udev_device* device =
                udev_device_new_from_syspath(context, udev_list_entry_get_name(entry));
            if (device == nullptr) continue;
            const char* node = udev_device_get_devnode(device);
            // The first match wins; once found is set, later devices are only opened and released.
            if (!found && node != nullptr && EqualsIgnoreCase(PhysicalPathOf(device), busPath)) {
                // Copied into found before the unref below, since node points into memory that
                // device owns.
                found = node;
            }
            udev_device_unref(device);
        }
    }
    if (enumeration != nullptr) udev_enumerate_unref(enumeration);
    udev_unref(context);
    return found;
}

}  // namespace ctl
