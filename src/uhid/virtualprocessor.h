// The simulated processor behind a real kernel HID device, made through uhid or as a USB gadget
// (see DeviceIdentity::kind): output reports that the host writes to the device's hidraw node
// reach the simulated processor, and its answers go back as input reports, so the panel's hidraw
// backend talks to it as to the hardware.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "sim/simbus.h"
#include "sim/simprocessor.h"
#include "uhid/uhiddevice.h"
#include "usb/report.h"

namespace uhid {

class VirtualProcessor {
  public:
    VirtualProcessor(DeviceIdentity identity, sim::ProcessorConfig config = {});
    ~VirtualProcessor();
    VirtualProcessor(const VirtualProcessor&) = delete;
    VirtualProcessor& operator=(const VirtualProcessor&) = delete;

    // Creates the kernel device and starts answering; false (with errno in Error()) when the
    // device cannot be made. The simulated processor keeps its state across unplugs.
    bool Plug();
    // Destroys the kernel device, as an unplug; false when a step of that failed (said on stderr).
    bool Unplug();
    bool Plugged() const { return device_ != nullptr; }
    int Error() const { return error_; }

    sim::SimProcessor& Processor() { return *processor_; }
    const DeviceIdentity& Identity() const { return identity_; }
    void SetIdentity(const DeviceIdentity& identity) {
        identity_ = identity;
    }  // for the next Plug()
    // Output reports taken from the kernel since the start.
    long Outputs() const { return outputs_.load(std::memory_order_acquire); }
    // A device that stops taking output reports: over USB the host's writes then queue in the
    // gadget, and once its queue is full they wait for the endpoint until the USB timeout.
    // Returns once no report is being taken any more.
    void SetTaking(bool taking);
    // As a processor that stalls in the middle of a request: the next output report that `at`
    // matches is taken and then held, unanswered, and no report is taken after it, until
    // SetTaking(true) hands it to the processor and taking goes on.
    void StopTakingAt(std::function<bool(const usb::RegisterReport&)> at);
    // Whether such a report is held now.
    bool Stalled() const;
    // Clean requests of the canceller (the clean code written to its register) that reached the
    // processor since the start: each one clears its filters.
    long Cleans() const { return cleans_.load(std::memory_order_acquire); }

  private:
    void KernelThread();
    void AnswerThread();
    // Hands one output report, as the kernel gave it, to the simulated processor.
    void Forward(const std::vector<uint8_t>& output);

    DeviceIdentity identity_;
    std::shared_ptr<sim::SimProcessor> processor_;
    sim::SimBus bus_;
    std::shared_ptr<hid::Handle> toProcessor_;
    std::shared_ptr<hid::Handle> fromProcessor_;
    std::unique_ptr<KernelDevice> device_;
    std::atomic<bool> stop_{false};
    mutable std::mutex takingMutex_;  // guards the two flags below
    std::condition_variable takingChanged_;
    bool taking_ = true;
    bool inNext_ = false;  // the kernel thread is taking a report
    std::function<bool(const usb::RegisterReport&)> stopAt_;
    std::vector<uint8_t> held_;  // the report that stopped the taking; empty when none
    std::atomic<long> outputs_{0};
    std::atomic<long> cleans_{0};
    int error_ = 0;
    std::thread kernelThread_;
    std::thread answerThread_;
};

}  // namespace uhid
