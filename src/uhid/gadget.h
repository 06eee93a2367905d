// The processor as a real USB device: a HID gadget made through configfs (libcomposite and
// usb_f_hid), bound to a USB device controller, enumerated by the host and bound by usbhid like
// the hardware. The controller is a dummy_hcd port in the kernel stage, where host and device are
// the same kernel. Plugging binds the gadget to its controller and unplugging unbinds it; the
// device side is served through the function's /dev/hidgN. Needs root and configfs mounted at
// /sys/kernel/config.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "uhid/kerneldevice.h"
#include "uhid/uhiddevice.h"

namespace uhid {

inline constexpr const char* kGadgetRoot = "/sys/kernel/config/usb_gadget";

// The USB device controllers present (/sys/class/udc), sorted by name.
std::vector<std::string> DeviceControllers();

// The HID_PHYS that usbhid gives the interface of a gadget bound to a dummy_hcd controller
// ("dummy_udc.1" -> "usb-dummy_hcd.1-1/input0"); nullopt for another controller.
std::optional<std::string> DummyPhys(const std::string& udc);

class Gadget final : public KernelDevice {
  public:
    // Creates the gadget, binds it to identity.udc (the first controller when empty) and opens
    // its /dev/hidgN; see Ok() and Error().
    explicit Gadget(const DeviceIdentity& identity);
    ~Gadget() override;  // unbinds and removes the gadget
    Gadget(const Gadget&) = delete;
    Gadget& operator=(const Gadget&) = delete;

    bool Ok() const override { return fd_ >= 0; }
    int Error() const override { return error_; }
    // Waits until the host has fetched the report from the interrupt IN endpoint: the function
    // holds one report at a time, and the host polls only while its hidraw node is open.
    bool SendInput(const uint8_t* data, size_t length) override;
    Event Next(int timeoutMs, std::vector<uint8_t>& output) override;
    void Interrupt() override { interrupted_.store(true, std::memory_order_release); }
    void Destroy() override;

    const std::string& Controller() const { return udc_; }
    const std::string& DeviceNode() const { return node_; }  // /dev/hidgN

  private:
    bool Make(const std::string& folder);
    bool Set(const std::string& attribute, const std::string& value);
    bool Build(const DeviceIdentity& identity);
    bool OpenNode();
    void Fail();

    const uint8_t reportNumber_;
    std::string dir_;                // the gadget's folder under kGadgetRoot
    std::vector<std::string> made_;  // folders and links made, removed in reverse order
    std::string udc_;
    std::string node_;
    bool bound_ = false;
    int fd_ = -1;
    int error_ = 0;
    std::atomic<bool> interrupted_{false};
};

}  // namespace uhid
