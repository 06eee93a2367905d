// One virtual HID device made through the kernel's uhid driver (/dev/uhid): what a program writes
// there becomes a real HID device with a hidraw node, and what is written to that node comes back
// here as output reports. Needs the uhid module and the right to open /dev/uhid (root).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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
};

// A vendor-defined device with one 8-byte input and one 8-byte output report, numbered when
// `reportNumber` is not 0.
std::vector<uint8_t> ReportDescriptor(uint8_t reportNumber);

class Device {
  public:
    // Opens /dev/uhid and creates the device; see Ok() and Error().
    explicit Device(const DeviceIdentity& identity);
    ~Device();  // destroys the device
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    bool Ok() const { return fd_ >= 0; }
    int Error() const { return error_; }  // errno of the step that failed
    const DeviceIdentity& Identity() const { return identity_; }
    int Fd() const { return fd_; }

    // Hands one input report (without its number for an unnumbered device) to the kernel.
    bool SendInput(const uint8_t* data, size_t length);

    enum class Event {
        None,    // nothing within the wait
        Output,  // an output report: `output` holds it as the host wrote it, number first
        Other,   // start, stop, open, close; requests are refused on the spot
        Failed,
    };
    Event Next(int timeoutMs, std::vector<uint8_t>& output);

    // The device goes away now, as an unplug; later calls fail.
    void Destroy();

  private:
    bool Send(const void* event, size_t size);

    DeviceIdentity identity_;
    int fd_ = -1;
    int error_ = 0;
};

}  // namespace uhid
