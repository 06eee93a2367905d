// The hidraw node (/dev/hidrawN) behind a path the hidraw bus lists, for the device lock: the bus
// names a device by where it is plugged, the lock belongs to the node.
#pragma once

#include <optional>
#include <string>

namespace ctl {

// A node path is given back as it is; a physical path ("hid:...") is looked up among the present
// hidraw devices with the bus's own naming. nullopt when no present device has that path.
std::optional<std::string> HidrawNodeOf(const std::string& busPath);

}  // namespace ctl
