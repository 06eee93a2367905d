/*
 * Runs a simulated processor behind a kernel HID device with two threads. The kernel thread takes
 * output reports from the device and writes them to a private simulator bus; the answer thread
 * reads that bus and sends what it gets as input reports. Plug() makes the device and both bus
 * handles before it starts the threads, and Unplug() ends the threads before it lets go of them.
 * The taking state, shared with the callers' threads under takingMutex_, can pause the kernel
 * thread or make it hold one report back.
 */
#include "uhid/virtualprocessor.h"

#include <array>
#include <chrono>
#include <vector>

#include "uhid/gadget.h"

namespace uhid {
namespace {

constexpr const char* kSimPath = "/uhid/processor";
// Timeout of one Next(), after which the kernel thread looks at stop_ and taking_ again.
constexpr int kStopCheckMs = 50;

}  // namespace

VirtualProcessor::VirtualProcessor(DeviceIdentity identity, sim::ProcessorConfig config)
    : identity_(std::move(identity)), processor_(std::make_shared<sim::SimProcessor>(config)) {
    bus_.Plug(kSimPath, processor_);
}

VirtualProcessor::~VirtualProcessor() {
    Unplug();
}

bool VirtualProcessor::Plug() {
    // A running device is kept as it is, also when SetIdentity() has changed the identity
    // meanwhile.
    if (device_) return true;
    std::unique_ptr<KernelDevice> device;
    if (identity_.kind == DeviceIdentity::Kind::Gadget) {
        device = std::make_unique<Gadget>(identity_);
    } else {
        device = std::make_unique<Device>(identity_);
    }
    if (!device->Ok()) {
        error_ = device->Error();
        return false;
    }
    toProcessor_ = bus_.Open(kSimPath, hid::Access::Write);
    fromProcessor_ = bus_.Open(kSimPath, hid::Access::Read);
    if (!toProcessor_ || !fromProcessor_) {
        toProcessor_.reset();
        fromProcessor_.reset();
        return false;
    }
    device_ = std::move(device);
    // Still true from the last Unplug(); left so, both new threads would end at once.
    stop_.store(false, std::memory_order_release);
    kernelThread_ = std::thread([this] { KernelThread(); });
    answerThread_ = std::thread([this] { AnswerThread(); });
    return true;
}

bool VirtualProcessor::Unplug() {
    if (!device_) return true;
    // Set before the wake-ups: a kernel thread woken earlier would find it false and go into
    // another Next().
    stop_.store(true, std::memory_order_release);
    device_->Interrupt();
    fromProcessor_->Cancel();
    toProcessor_->Cancel();
    // Both threads use device_ and the handles without a lock, so they must have ended before
    // those are destroyed.
    kernelThread_.join();
    answerThread_.join();
    {
        // A request the processor stalled in dies with the unplug.
        std::lock_guard lock(takingMutex_);
        held_.clear();
        stopAt_ = nullptr;
    }
    const bool destroyed = device_->Destroy();
    device_.reset();
    toProcessor_.reset();
    fromProcessor_.reset();
    return destroyed;
}

void VirtualProcessor::SetTaking(bool taking) {
    // Waits out a Next() under way, so that a report arriving after this stays with the kernel.
    std::unique_lock lock(takingMutex_);
    // Changed before the wait, so that the kernel thread, which reads it under this lock, begins
    // no further Next().
    taking_ = taking;
    takingChanged_.wait(lock, [this] { return !inNext_; });
    if (taking && !held_.empty()) {
        // The stalled request is carried out before anything that queued behind it.
        Forward(held_);
        held_.clear();
    }
}

// Works for one match, and an empty function disarms it. `at` runs on the kernel thread with
// takingMutex_ held, so it must not call SetTaking() or Stalled().
void VirtualProcessor::StopTakingAt(std::function<bool(const usb::RegisterReport&)> at) {
    std::lock_guard lock(takingMutex_);
    stopAt_ = std::move(at);
}

bool VirtualProcessor::Stalled() const {
    std::lock_guard lock(takingMutex_);
    return !held_.empty();
}

void VirtualProcessor::Forward(const std::vector<uint8_t>& output) {
    if (output.size() >= usb::kReportSize) {
        const usb::RegisterReport report = usb::DecodeReport(output.data());
        if (report.address == sim::kRegisterClean && report.data == sim::kCleanCode) {
            cleans_.fetch_add(1, std::memory_order_acq_rel);
        }
    }
    // The processor reads the report's bytes after its number, whatever that number is.
    size_t written = 0;
    toProcessor_->Write(output.data(), output.size(), written);
}

void VirtualProcessor::KernelThread() {
    std::vector<uint8_t> output;
    while (!stop_.load(std::memory_order_acquire)) {
        bool take = false;
        {
            std::lock_guard lock(takingMutex_);
            // Both flags change under one lock: SetTaking() either sees this Next() under way or
            // has already prevented it.
            take = inNext_ = taking_;
        }
        if (!take) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kStopCheckMs / 5));
            continue;
        }
        const KernelDevice::Event event = device_->Next(kStopCheckMs, output);
        bool forward = event == KernelDevice::Event::Output;
        {
            std::lock_guard lock(takingMutex_);
            inNext_ = false;
            // A held report is counted here, when it is taken, and not again when SetTaking()
            // forwards it.
            if (forward) outputs_.fetch_add(1, std::memory_order_acq_rel);
            if (forward && stopAt_ && output.size() >= usb::kReportSize &&
                stopAt_(usb::DecodeReport(output.data()))) {
                stopAt_ = nullptr;
                taking_ = false;
                held_ = output;
                forward = false;
            }
        }
        // Comes before the return on failure, so that a waiting SetTaking() is released in that
        // case too.
        takingChanged_.notify_all();
        if (event == KernelDevice::Event::Failed) return;
        if (forward) Forward(output);
    }
}

void VirtualProcessor::AnswerThread() {
    std::array<uint8_t, hid::kMaxTransfer> answer{};
    while (!stop_.load(std::memory_order_acquire)) {
        size_t got = 0;
        if (fromProcessor_->Read(answer.data(), answer.size(), got) != hid::IoStatus::Ok) return;
        // An empty answer has no number byte to strip, and got - 1 would wrap round to a huge
        // length.
        if (got == 0) continue;
        // The simulated processor frames its answers with report number 0; the kernel device
        // takes them without a number, or with its own.
        if (identity_.reportNumber == 0) {
            // Of a 9-byte answer, the 8 bytes after the number are sent; the numbered branch sends
            // all 9 with the first replaced.
            device_->SendInput(answer.data() + 1, got - 1);
        } else {
            answer[0] = identity_.reportNumber;
            device_->SendInput(answer.data(), got);
        }
    }
}

}  // namespace uhid
