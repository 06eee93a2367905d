// What the virtual processor needs of the kernel device it stands behind: a HID device made through
// /dev/uhid, or a USB HID gadget that the host's usbhid binds. Both take the processor's input
// reports and hand over what the host wrote to the device's hidraw node.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace uhid {

class KernelDevice {
  public:
    virtual ~KernelDevice() = default;

    virtual bool Ok() const = 0;
    virtual int Error() const = 0;  // errno of the step that failed

    // Hands one input report (without its number for an unnumbered device) to the kernel.
    virtual bool SendInput(const uint8_t* data, size_t length) = 0;

    enum class Event {
        None,    // nothing within the wait
        Output,  // an output report: `output` holds it as the host wrote it, number first
        Other,   // start, stop, open, close; requests are refused on the spot
        Failed,
    };
    virtual Event Next(int timeoutMs, std::vector<uint8_t>& output) = 0;

    // Ends a SendInput that waits for the host, from another thread; the device stays.
    virtual void Interrupt() {}
    // The device goes away now, as an unplug; later calls fail. False when a step of taking it
    // apart failed: each such step is said on stderr, with its errno, and what it could not take
    // away may be left in the kernel.
    virtual bool Destroy() = 0;
};

// Says on stderr, after the program's name, which step of taking a device apart failed and why.
void ReportTeardownFailure(const std::string& step, int err);

}  // namespace uhid
