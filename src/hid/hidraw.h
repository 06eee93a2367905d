// The Linux backend of our HID layer: hidraw nodes found and watched through libudev, read and
// written through their raw descriptors.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "hid/hidbus.h"

namespace hid {

// The machine's hidraw interfaces. Paths name the physical device (see hidraw::PhysicalPath), so
// that a device plugged again into the same port comes back under the same path whatever node the
// kernel gives it; Open also takes a node path (/dev/hidrawN). Attributes come from udev
// and sysfs, so Access::Attributes needs no right to the node; Read and Write need the node's
// permission (the installed udev rule gives it to the seat's user for the processors).
std::unique_ptr<Bus> CreateHidrawBus();

// A handle over an already opened descriptor, which it takes over (and closes, also on failure).
// The bus opens nodes through this; it equally serves any descriptor with hidraw's behaviour of one
// report per read() and per write(), such as a SOCK_SEQPACKET socket. `numberedReports` tells
// whether the device's reports start with their report number (see hidraw::HasReportIds).
// nullptr when the cancel event cannot be created.
std::shared_ptr<Handle> AdoptHidrawDescriptor(int fd, bool numberedReports,
                                              std::optional<Attributes> attributes = std::nullopt);

}  // namespace hid
