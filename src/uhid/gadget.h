// The processor as a real USB device: a HID gadget made through configfs (libcomposite and
// usb_f_hid), bound to a USB device controller, enumerated by the host and bound by usbhid like
// the hardware. The controller is a dummy_hcd port in the kernel stage, where host and device are
// the same kernel. Plugging binds the gadget to its controller and unplugging unbinds it; the
// device side is served through the function's /dev/hidgN. Needs root and configfs mounted at
// /sys/kernel/config.
//
// configfs keeps a gadget until someone takes it apart, also after its process is killed, and a
// gadget left bound holds its controller. So each gadget's folder is named after its process
// ("velmora.PID.START.N": the process id, its start time in clock ticks since boot, which tells a
// reused id apart, and a count), and RemoveOrphanGadgets takes away those whose process is gone.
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

// The owner that a gadget folder's name tells; nullopt for a name not of this form. A name of the
// older form "velmora.PID.N" has no start time (0).
struct GadgetOwner {
    long pid = 0;
    unsigned long long start = 0;
};
std::optional<GadgetOwner> OwnerOf(const std::string& gadgetName);
std::string GadgetName(const GadgetOwner& owner, unsigned count);
// The calling process as an owner.
GadgetOwner ThisProcess();
// Whether the owner still runs: its process id is there with the same start time.
bool Running(const GadgetOwner& owner);

// The gadgets under `root` named by a process that is gone, by name. Gadgets of running
// processes and of other programs are not among them.
std::vector<std::string> OrphanGadgets(const std::string& root = kGadgetRoot);
// Takes apart the gadget in folder `dir`, whatever it holds: unbinds it, then removes its
// configurations' function links and strings, the configurations, the functions, the strings and
// the folder, in the order configfs requires (its fixed folders go with their parents). False
// when a step failed; each failed step is said on stderr, and the steps after it are still tried.
bool TearDownGadget(const std::string& dir);

struct RemovedGadget {
    std::string name;
    GadgetOwner owner;
    bool complete = false;  // every step succeeded
};
// Takes apart every orphan gadget under `root`.
std::vector<RemovedGadget> RemoveOrphanGadgets(const std::string& root = kGadgetRoot);
// The gadget under `root` bound to controller `udc`, if any.
std::optional<std::string> GadgetOn(const std::string& udc, const std::string& root = kGadgetRoot);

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
    bool Destroy() override;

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
