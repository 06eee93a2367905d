#define TRACE_FILE "src/usb"

#include "usb/usblink.h"

#include <algorithm>
#include <cctype>
#include <new>
#include <system_error>

#include "core/trace.h"

namespace usb {
namespace {

using Clock = std::chrono::steady_clock;
using std::memory_order_acq_rel;
using std::memory_order_acquire;
using std::memory_order_release;

constexpr auto kWaitSlice = std::chrono::milliseconds(10);
constexpr long kWaitLimitMs = 1000;

bool EqualsIgnoreCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

std::shared_ptr<hid::Handle> HandleSlot::Load() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return handle_;
}

void HandleSlot::Store(std::shared_ptr<hid::Handle> handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    handle_ = std::move(handle);
}

std::shared_ptr<hid::Handle> HandleSlot::Exchange(std::shared_ptr<hid::Handle> handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    handle_.swap(handle);
    return handle;
}

UsbLink::UsbLink(hid::Bus& bus, Ui& ui) : bus_(bus), ui_(ui) {
    for (auto& word : StatusTable) word.store(0, memory_order_release);
}

UsbLink::~UsbLink() {
    Shutdown();
}

void UsbLink::Shutdown() {
    if (stop_.exchange(true, memory_order_acq_rel)) return;
    ReadEvent.Stop();
    WriteEvent.Stop();
    answerEvent_.Stop();
    if (auto h = ReadHandle.Load()) h->Cancel();
    if (auto h = WriteHandle.Load()) h->Cancel();
    {
        std::lock_guard<std::mutex> lock(writeMutex_);
        if (activeWrite_) activeWrite_->Cancel();
        pendingWrite_.reset();
    }
    if (writeThread_.joinable()) writeThread_.join();
    if (readThread_.joinable()) readThread_.join();
}

void UsbLink::OpenDevice() {
    ReadEvent.Reset();
    WriteEvent.Reset();
    if (Connected.load(memory_order_acquire) == 1 || ConnectDevice() == 0) {
        ui_.MessageBox("Can not Open device!!!", false);
        return;
    }
    // The link goes on without a thread that cannot be created: it then reads no answers, or its
    // sends fail at once.
    try {
        if (!writeThread_.joinable()) writeThread_ = std::thread([this] { WriteDoneThread(); });
    } catch (const std::system_error&) {
    }
    try {
        if (!readThread_.joinable()) readThread_ = std::thread([this] { ReportReadThread(); });
    } catch (const std::system_error&) {
    }
    // Changes from before the registration are not ours to see.
    bus_.TakeEvents();
    ui_.RegisterDeviceNotifications();
}

int UsbLink::ConnectDevice() {
    // Closed already whenever this runs; cancelling again is harmless and keeps a stray handle
    // from blocking a worker.
    if (auto h = ReadHandle.Exchange(nullptr)) h->Cancel();
    if (auto h = WriteHandle.Exchange(nullptr)) h->Cancel();

    const std::vector<std::string> paths = bus_.Enumerate();
    TRACE("looking for HID Device...\r\n");
    for (const std::string& path : paths) {
        // The path is copied through a buffer of its own size, and that allocation may fail.
        std::unique_ptr<char[]> detail(new (std::nothrow) char[path.size() + 1]);
        if (!detail) {
            ui_.MessageBox("memory Error!", false);
            return 0;
        }
        std::copy(path.begin(), path.end(), detail.get());
        detail[path.size()] = '\0';
        DevicePath.assign(detail.get(), path.size());
        detail.reset();

        std::shared_ptr<hid::Handle> probe = bus_.Open(DevicePath, hid::Access::Attributes);
        if (!probe) continue;
        hid::Attributes attributes;
        const bool haveAttributes = probe->GetAttributes(attributes);
        probe.reset();
        if (!haveAttributes) continue;
        TRACE("ID:%X,%X,%X\n", static_cast<unsigned>(attributes.vendorId),
              static_cast<unsigned>(attributes.productId),
              static_cast<unsigned>(attributes.versionNumber));
        if (!IsAcceptedDevice(attributes.vendorId, attributes.productId)) continue;

        // Connected before the opens: a device whose opens fail still counts as taken.
        Connected.store(1, memory_order_release);
        TRACE("Found my device.\n");
        std::shared_ptr<hid::Handle> reader = bus_.Open(DevicePath, hid::Access::Read);
        if (reader) {
            TRACE("open ok\n");
        } else {
            TRACE("open error\n");
        }
        ReadHandle.Store(std::move(reader));
        std::shared_ptr<hid::Handle> writer = bus_.Open(DevicePath, hid::Access::Write);
        if (writer) {
            TRACE("open ok\n");
        } else {
            TRACE("open error\n");
        }
        WriteHandle.Store(std::move(writer));
        WriteBusy.store(0, memory_order_release);
        // Only after both opens, so that the reader wakes to the new handles.
        ReadEvent.Set();
        break;
    }

    if (Connected.load(memory_order_acquire) == 1) {
        TRACE("Found device.\n");
        return 1;
    }
    TRACE("open Error\n");
    return 0;
}

void UsbLink::CloseDevice() {
    // Connected first: the reader, woken by the cancelled read, must find it at 0 and sleep.
    Connected.store(0, memory_order_release);
    if (auto h = ReadHandle.Exchange(nullptr)) h->Cancel();
    if (auto h = WriteHandle.Exchange(nullptr)) h->Cancel();
}

bool UsbLink::OnDeviceChange(uint32_t eventType, const DeviceBroadcast* data) {
    // Any change, also of another device, makes the next tick identify the processor again.
    ChipId.store(0, memory_order_release);
    for (auto& word : StatusTable) word.store(0, memory_order_release);

    const bool ours = data != nullptr && data->deviceType == kDevTypDeviceInterface &&
                      EqualsIgnoreCase(data->name, DevicePath);
    if (eventType == hid::kDeviceArrival) {
        if (ours && Connected.load(memory_order_acquire) == 0) {
            TRACE("device plug in\n");
            if (ConnectDevice() == 0) {
                ui_.MessageBox("Can not Open device!!!", false);
                return false;
            }
        }
        return true;
    }
    if (eventType == hid::kDeviceRemoveComplete) {
        if (ours && Connected.load(memory_order_acquire) == 1) {
            Connected.store(0, memory_order_release);
            CloseDevice();
            TRACE("device plug out\n");
        }
        return true;
    }
    return true;
}

void UsbLink::WriteRegister(uint32_t address, uint32_t data) {
    if (Connected.load(memory_order_acquire) == 1) SendReport(false, address, data);
}

void UsbLink::SendCommand(uint32_t code) {
    if (Connected.load(memory_order_acquire) == 1) SendReport(true, code, 0);
}

void UsbLink::PollStatus() {
    constexpr uint32_t kFirstFilter = 8;
    constexpr uint32_t kLastFilter = 23;
    if (ChipId.load(memory_order_acquire) == 0) {
        SendCommand(0);
        SendCommand(1);
        // The reply to command 0 arrived during the first wait.
        if (ChipId.load(memory_order_acquire) != 0) {
            for (uint32_t j = kFirstFilter; j <= kLastFilter; ++j) SendCommand(j);
        }
        return;
    }
    SendCommand(7);
    for (uint32_t j = kFirstFilter; j <= kLastFilter; ++j) {
        const auto bit = static_cast<int32_t>(1u << j);
        // Read afresh for each word; cleared by one atomic AND, so that a mask the reader stores
        // at the same moment is not overwritten by a stale copy.
        if (StatusTable[7].load(memory_order_acquire) & bit) {
            StatusTable[7].fetch_and(~bit, memory_order_acq_rel);
            SendCommand(j);
        }
    }
}

int UsbLink::SendReport(bool command, uint32_t address, uint32_t data) {
    if (Connected.load(memory_order_acquire) == 0) {
        ui_.MessageBox("Can not open device", true);
        return 0;
    }
    std::shared_ptr<hid::Handle> writer = WriteHandle.Load();
    if (!writer) {
        ui_.MessageBox("Write Error", true);
        return 0;
    }
    if (WriteBusy.load(memory_order_acquire) == 1) {
        ui_.MessageBox("write busy", true);
        return 0;
    }

    OutReport.fill(0);
    if (command) address |= kCommandFlag;
    AckCount.store(0, memory_order_release);
    RtnCount.store(0, memory_order_release);
    LastAddress.store(address, memory_order_release);
    answerEvent_.Reset();
    OutReport = EncodeReport(RegisterReport{address, data});

    WriteBusy.store(1, memory_order_release);
    const Clock::time_point start = Clock::now();
    // hidraw's write() blocks until the transfer is done, so WriteDoneThread performs it; from here
    // the write is under way, as an overlapped write would be.
    const bool handedOff = HandOffWrite(std::move(writer));

    ui_.SetProgressRange(0, 300);
    ui_.SetProgressStep(1);
    ui_.SetProgressPos(0);
    WaitForAnswers(start, handedOff);
    ui_.SetProgressPos(0);

    if (!handedOff) {
        WriteBusy.store(0, memory_order_release);
        return 0;
    }
    // Pending: WriteDoneThread clears WriteBusy when the write completes.
    return 1;
}

bool UsbLink::HandOffWrite(std::shared_ptr<hid::Handle> handle) {
    if (Stopping() || !writeThread_.joinable()) return false;
    {
        std::lock_guard<std::mutex> lock(writeMutex_);
        pendingWrite_ = WriteJob{std::move(handle), OutReport};
    }
    WriteEvent.Set();
    return true;
}

void UsbLink::WaitForAnswers(Clock::time_point start, bool handedOff) {
    const Clock::time_point deadline = start + std::chrono::milliseconds(kWaitLimitMs + 1);
    for (;;) {
        if (waitMode == WaitMode::SleepSteps10ms) {
            std::this_thread::sleep_for(kWaitSlice);
        } else {
            const Clock::duration left = deadline - Clock::now();
            if (left > Clock::duration::zero())
                answerEvent_.WaitFor(std::min<Clock::duration>(kWaitSlice, left));
            // Reset before looking at the counters: a count after this sets the event again.
            answerEvent_.Reset();
        }
        if (Stopping()) break;
        const long elapsed = static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
        if (elapsed > kWaitLimitMs) break;
        ui_.SetProgressPos(static_cast<int>(elapsed));
        const bool answered =
            AckCount.load(memory_order_acquire) != 0 && RtnCount.load(memory_order_acquire) != 0;
        if (waitMode == WaitMode::SleepSteps10ms) {
            if (answered) break;
            continue;
        }
        // The reader can count both answers a moment before WriteDoneThread has seen the write
        // complete; the device cannot answer what it has not received, so that completion is due,
        // and returning before it would make the next report a false "write busy".
        if (answered && (!handedOff || WriteBusy.load(memory_order_acquire) == 0)) break;
    }
}

void UsbLink::WriteDoneThread() {
    for (;;) {
        WriteEvent.Wait();
        if (Stopping()) return;
        WriteEvent.Reset();
        WriteJob job;
        {
            std::lock_guard<std::mutex> lock(writeMutex_);
            if (!pendingWrite_) continue;
            job = std::move(*pendingWrite_);
            pendingWrite_.reset();
            activeWrite_ = job.handle;
        }
        size_t transferred = 0;
        job.handle->Write(job.bytes.data(), job.bytes.size(), transferred);
        {
            std::lock_guard<std::mutex> lock(writeMutex_);
            activeWrite_.reset();
        }
        if (Stopping()) return;
        TRACE("Send finished.\n");
        WriteBusy.store(0, memory_order_release);
        answerEvent_.Set();
    }
}

void UsbLink::ReportReadThread() {
    std::array<uint8_t, hid::kMaxTransfer> buffer{};
    while (!Stopping()) {
        ReadEvent.Reset();
        if (Connected.load(memory_order_acquire) != 1) {
            ReadEvent.Wait();
            continue;
        }
        std::shared_ptr<hid::Handle> reader = ReadHandle.Load();
        hid::IoStatus status = hid::IoStatus::Failed;
        size_t transferred = 0;
        if (!reader) {
            TRACE("无效的读报告句柄，可能是打开设备时失败");
        } else {
            // Read into a buffer larger than a report, so that a longer transfer shows its length
            // instead of passing for a whole report.
            status = reader->Read(buffer.data(), buffer.size(), transferred);
        }
        if (Stopping()) return;
        // Never hold a handle while asleep: the kernel frees a node only when its last file
        // closes, and a device plugged in again meanwhile would get another node.
        const bool hadReader = reader != nullptr;
        reader.reset();
        if (!hadReader || status == hid::IoStatus::Gone || status == hid::IoStatus::Failed) {
            // No read under way: sleep until the next connection signals; never spin.
            ReadEvent.Wait();
            if (Stopping()) return;
        }
        if (Connected.load(memory_order_acquire) == 0) continue;
        if (status != hid::IoStatus::Ok) transferred = 0;
        TRACE("usb event[%d]\n", static_cast<int>(transferred));
        if (transferred != kReportSize) continue;
        std::copy_n(buffer.begin(), kReportSize, InReport.begin());
        HandleInput(transferred);
    }
}

void UsbLink::HandleInput(size_t transferred) {
    const InputReport in =
        ClassifyInput(InReport.data(), transferred, LastAddress.load(memory_order_acquire));
    const uint32_t data = in.report.data;
    TRACE("back: reg=0x%x, dat=0x%x\n", in.report.address, data);

    // Stored before the count is published: SendReport returns on the count, and its caller reads
    // the word at once.
    if (in.statusReply) {
        StatusTable[in.statusIndex].store(static_cast<int32_t>(data), memory_order_release);
        if (in.identity == Identity::ChipId) {
            ChipId.store(data, memory_order_release);
        } else if (in.identity == Identity::FirmwareVersion) {
            FirmwareVersion.store(data & kFirmwareVersionMask, memory_order_release);
        }
    }
    if (in.answer == Answer::Acknowledgement) {
        AckCount.fetch_add(1, memory_order_acq_rel);
        TRACE("ACK OK\n");
    } else if (in.answer == Answer::Echo) {
        RtnCount.fetch_add(1, memory_order_acq_rel);
        TRACE("RTN OK\n");
    }
    if (in.identity == Identity::ChipId) {
        TRACE("chipID:0x%x\n", data);
    } else if (in.identity == Identity::FirmwareVersion) {
        TRACE("tbVer:0x%x\n", data & kFirmwareVersionMask);
    }
    // SendReport needs both; waking it for the first alone would only take the CPU from this
    // thread.
    if (in.answer != Answer::None && AckCount.load(memory_order_acquire) != 0 &&
        RtnCount.load(memory_order_acquire) != 0) {
        answerEvent_.Set();
    }
}

}  // namespace usb
