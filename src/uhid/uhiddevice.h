// One virtual HID device made through the kernel's uhid driver (/dev/uhid): what a program writes
// there becomes a real HID device with a hidraw node, and what is written to that node comes back
// here as output reports. Needs the uhid module and the right to open /dev/uhid (root).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "uhid/kerneldevice.h"

namespace uhid {

// What the kernel is told about the device: its name, location, identifiers and report numbering.
struct DeviceIdentity {
    std::string name = "Velmora virtual processor";
    // The device's physical location (HID_PHYS): stands for the port it is plugged into.
    std::string phys = "velmora-uhid/port1";
    uint16_t vendor = 0;
    uint16_t product = 0;
    uint16_t version = 0x0100;
    uint8_t reportNumber = 0;  // 0: reports without number; otherwise the one report's number
    // Where the device is made: through /dev/uhid, or as a USB gadget bound to the USB device
    // controller `udc` (a dummy_hcd port in the tests), which the host's usbhid then binds. A
    // gadget's location is its port; `phys` is not used for it.
    enum class Kind { Uhid, Gadget } kind = Kind::Uhid;
    std::string udc;
    std::string serial;      // the gadget's serial number string (HID_UNIQ); none when empty
    bool highSpeed = false;  // a gadget enumerates at full speed, as the processors do, unless set
};

// A vendor-defined device with one 8-byte input and one 8-byte output report, numbered when
// `reportNumber` is not 0.
std::vector<uint8_t> ReportDescriptor(uint8_t reportNumber);

class Device final : public KernelDevice {
  public:
    // Opens /dev/uhid and creates the device; see Ok() and Error().
    explicit Device(const DeviceIdentity& identity);
    ~Device() override;  // destroys the device
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    bool Ok() const override { return fd_ >= 0; }
    int Error() const override { return error_; }
    const DeviceIdentity& Identity() const { return identity_; }
    int Fd() const { return fd_; }

    bool SendInput(const uint8_t* data, size_t length) override;
    Event Next(int timeoutMs, std::vector<uint8_t>& output) override;
    bool Destroy() override;

  private:
    bool Send(const void* event, size_t size);

    DeviceIdentity identity_;
    int fd_ = -1;
    int error_ = 0;
};

}  // namespace uhid
