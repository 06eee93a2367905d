/*
 * Makes a HID device by writing a create event to /dev/uhid, then exchanges further events over
 * the same descriptor. Input reports go out through SendInput, while Next reads one event per
 * call, hands on output reports and refuses report requests itself, so those are answered only
 * while Next is being called. fd_ is the shared state: -1 means there is no device, and SendInput,
 * Next and Destroy check it before they use Send or the descriptor.
 */
#include "uhid/uhiddevice.h"

#include <fcntl.h>
#include <linux/uhid.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace uhid {

// Describes input and output reports of 8 fields of 8 bits, so 8 data bytes each. The result has
// 25 bytes, or 27 with a report ID, which is within the 32 reserved. Number 0 stands for
// unnumbered reports, since HID does not allow 0 as a report ID.
std::vector<uint8_t> ReportDescriptor(uint8_t reportNumber) {
    std::vector<uint8_t> d = {
        0x06, 0x00, 0xFF,  // usage page: vendor defined
        0x09, 0x01,        // usage
        0xA1, 0x01,        // collection: application
    };
    d.reserve(32);  // room for the rest up front; spares GCC a false overflow warning
    if (reportNumber != 0) d.insert(d.end(), {0x85, reportNumber});  // report ID
    // The maximum takes two bytes, low byte first, because a single 0xFF would be read as the
    // signed value -1.
    d.insert(d.end(), {
                          0x15, 0x00,              // logical minimum 0
                          0x26, 0xFF, 0x00,        // logical maximum 255
                          0x75, 0x08,              // report size: 8 bits
                          0x95, 0x08,              // report count: 8
                          0x09, 0x01, 0x81, 0x02,  // input: data, variable, absolute
                          0x09, 0x01, 0x91, 0x02,  // output: data, variable, absolute
                          0xC0,                    // end collection
                      });
    return d;
}

Device::Device(const DeviceIdentity& identity) : identity_(identity) {
    fd_ = ::open("/dev/uhid", O_RDWR | O_CLOEXEC);
    if (fd_ < 0) {
        error_ = errno;
        return;
    }
    // Zeroed first: strncpy adds no terminator when it cuts a long text, so the last byte of each
    // field, which it never reaches, must already be 0.
    uhid_event event{};
    event.type = UHID_CREATE2;
    uhid_create2_req& create = event.u.create2;
    std::strncpy(reinterpret_cast<char*>(create.name), identity.name.c_str(),
                 sizeof create.name - 1);
    std::strncpy(reinterpret_cast<char*>(create.phys), identity.phys.c_str(),
                 sizeof create.phys - 1);
    const std::vector<uint8_t> descriptor = ReportDescriptor(identity.reportNumber);
    std::copy(descriptor.begin(), descriptor.end(), create.rd_data);
    create.rd_size = static_cast<uint16_t>(descriptor.size());
    create.bus = 0x03;  // BUS_USB
    create.vendor = identity.vendor;
    create.product = identity.product;
    create.version = identity.version;
    // Send has put the cause in error_ before the descriptor is closed, so close cannot overwrite
    // it.
    if (!Send(&event, sizeof event)) {
        ::close(fd_);
        fd_ = -1;
    }
}

Device::~Device() {
    Destroy();
}

bool Device::Destroy() {
    // Makes a second call harmless, such as the destructor's after an explicit Destroy.
    if (fd_ < 0) return true;
    uhid_event event{};
    event.type = UHID_DESTROY;
    bool ok = Send(&event, sizeof event);
    if (!ok) ReportTeardownFailure("destroy the uhid device \"" + identity_.name + "\"", error_);
    // Closing /dev/uhid destroys the device too, so a failed request above still ends it here.
    if (::close(fd_) != 0) {
        ReportTeardownFailure("close /dev/uhid", errno);
        ok = false;
    }
    // Reset even when close failed: Linux has released the number by then, and closing it again
    // could hit an unrelated file.
    fd_ = -1;
    return ok;
}

bool Device::SendInput(const uint8_t* data, size_t length) {
    // The limit keeps the copy inside the event's buffer and the size within 16 bits. This refusal
    // leaves error_ as it was.
    if (fd_ < 0 || length > UHID_DATA_MAX) return false;
    uhid_event event{};
    event.type = UHID_INPUT2;
    event.u.input2.size = static_cast<uint16_t>(length);
    std::copy_n(data, length, event.u.input2.data);
    return Send(&event, sizeof event);
}

Device::Event Device::Next(int timeoutMs, std::vector<uint8_t>& output) {
    if (fd_ < 0) return Event::Failed;
    pollfd waiting{fd_, POLLIN, 0};
    const int ready = ::poll(&waiting, 1, timeoutMs);
    // A signal that cuts the wait short counts as nothing received, so None can come before the
    // timeout is over.
    if (ready < 0) return errno == EINTR ? Event::None : Event::Failed;
    if (ready == 0) return Event::None;
    uhid_event event{};
    const ssize_t got = ::read(fd_, &event, sizeof event);
    if (got < 0) return errno == EINTR || errno == EAGAIN ? Event::None : Event::Failed;
    switch (event.type) {
        case UHID_OUTPUT: {
            // The size is capped at the buffer's length, so the copy cannot read past the event.
            const size_t size = std::min<size_t>(event.u.output.size, UHID_DATA_MAX);
            output.assign(event.u.output.data, event.u.output.data + size);
            return Event::Output;
        }
        case UHID_GET_REPORT: {
            // The device has no feature reports; an answer at once spares the asker the kernel's
            // five-second wait.
            uhid_event reply{};
            reply.type = UHID_GET_REPORT_REPLY;
            // The kernel matches an answer to its request by this id.
            reply.u.get_report_reply.id = event.u.get_report.id;
            reply.u.get_report_reply.err = EIO;
            Send(&reply, sizeof reply);
            return Event::Other;
        }
        case UHID_SET_REPORT: {
            uhid_event reply{};
            reply.type = UHID_SET_REPORT_REPLY;
            reply.u.set_report_reply.id = event.u.set_report.id;
            reply.u.set_report_reply.err = EIO;
            Send(&reply, sizeof reply);
            return Event::Other;
        }
        default:
            return Event::Other;
    }
}

bool Device::Send(const void* event, size_t size) {
    const ssize_t sent = ::write(fd_, event, size);
    if (sent == static_cast<ssize_t>(size)) return true;
    // A short write sets no errno, so EIO stands in for it.
    error_ = sent < 0 ? errno : EIO;
    return false;
}

}  // namespace uhid
