/*
 * Builds a USB HID gadget in configfs, binds it to a device controller and exchanges reports with
 * the host through the function's character device. The constructor makes the folders, binds them
 * and waits for the node; when one of these steps fails, Fail keeps its errno and takes down what
 * was made. SendInput and Next then carry reports until Destroy closes, unbinds and removes
 * everything. Gadget names hold the process id and start time of their maker, so another process
 * can find gadgets whose owner has ended and remove them from their folders alone.
 */
#include "uhid/gadget.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "hid/hidbus.h"

namespace uhid {
namespace {

// The interrupt endpoints' packet size is the report's length; a numbered report carries its
// number in the packet too.
constexpr int kReportLength = 8;
// While the host takes nothing, SendInput looks at interrupted_ again at about this interval.
constexpr int kSendSliceMs = 20;
constexpr auto kNodeWait = std::chrono::seconds(3);

// Counts the gadgets of the whole process, so that two of them never ask for the same folder name.
std::atomic<unsigned> g_gadgets{0};

std::string Hex4(unsigned value) {
    char text[8];
    // The mask keeps four digits at most, so the text fits the buffer: 0x12345 becomes 0x2345.
    std::snprintf(text, sizeof text, "0x%04x", value & 0xFFFFu);
    return text;
}

// Hands over the value in a single write, as configfs expects, and counts a short write as a
// failure. After false, errno holds the reason, which Unbind and Fail read.
bool WriteAttribute(const std::string& path, const void* data, size_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const ssize_t written = ::write(fd, data, size);
    // Saved first, because close may change errno.
    const int err = errno;
    ::close(fd);
    errno = written < 0 ? err : (static_cast<size_t>(written) == size ? 0 : EIO);
    return static_cast<size_t>(written) == size;
}

// A file that is missing or unreadable gives an empty line, which callers take as no value.
std::string ReadLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// Collects the names before returning, so a caller can remove entries while it goes through them.
// A folder that cannot be opened counts as empty.
std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool IsLink(const std::string& path) {
    struct stat status {};
    // lstat looks at the link itself; stat would follow it and report the folder it points to.
    return ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

// One step of a teardown: what is already gone counts as removed.
bool Remove(const std::string& path, bool link) {
    // configfs lets rmdir take a folder that still lists its attribute files, so those are not
    // deleted one by one.
    if ((link ? ::unlink(path.c_str()) : ::rmdir(path.c_str())) == 0 || errno == ENOENT) {
        return true;
    }
    ReportTeardownFailure(std::string("remove the ") + (link ? "link " : "folder ") + path, errno);
    return false;
}

bool Unbind(const std::string& dir, const std::string& udc) {
    // A lone newline reads as an empty controller name, which tells the kernel to unbind.
    const char empty[] = "\n";
    // ENODEV: the kernel unbound it already, as when its controller went away.
    if (WriteAttribute(dir + "/UDC", empty, 1) || errno == ENODEV || errno == ENOENT) return true;
    ReportTeardownFailure("unbind the gadget " + dir + " from its controller " + udc, errno);
    return false;
}

}  // namespace

// Works from what the folder holds, so it can take apart a gadget that another process made. A
// failed step does not stop the later ones: &= still makes each call, and the result is true only
// when all of them succeeded.
bool TearDownGadget(const std::string& dir) {
    bool ok = true;
    const std::string udc = ReadLine(dir + "/UDC");
    if (!udc.empty()) ok = Unbind(dir, udc);
    // Links go before what they point to.
    for (const std::string& entry : Entries(dir + "/os_desc")) {
        if (IsLink(dir + "/os_desc/" + entry)) ok &= Remove(dir + "/os_desc/" + entry, true);
    }
    for (const std::string& config : Entries(dir + "/configs")) {
        const std::string path = dir + "/configs/" + config;
        for (const std::string& entry : Entries(path)) {
            if (IsLink(path + "/" + entry)) ok &= Remove(path + "/" + entry, true);
        }
        for (const std::string& language : Entries(path + "/strings")) {
            ok &= Remove(path + "/strings/" + language, false);
        }
        // The strings folder belongs to the configuration and goes with it; only the language
        // folders inside had to be removed first.
        ok &= Remove(path, false);
    }
    for (const std::string& function : Entries(dir + "/functions")) {
        ok &= Remove(dir + "/functions/" + function, false);
    }
    for (const std::string& language : Entries(dir + "/strings")) {
        ok &= Remove(dir + "/strings/" + language, false);
    }
    // Remove stands first so that the gadget's folder is tried even after an earlier failure.
    return Remove(dir, false) && ok;
}

namespace {

// Refuses signs and spaces, which std::stol would accept.
bool AllDigits(const std::string& text) {
    return !text.empty() && text.size() <= 20 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The state letter and start time of a process, from /proc/PID/stat; nullopt when there is none.
std::optional<std::pair<char, unsigned long long>> ProcessStat(long pid) {
    const std::string line = ReadLine("/proc/" + std::to_string(pid) + "/stat");
    // The command name in parentheses may hold anything; the fields after it are plain.
    const size_t close = line.rfind(')');
    // Also the way out when there is no such process, since ReadLine then returns an empty line.
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(line.substr(close + 1));
    char state = 0;
    fields >> state;
    std::string field;
    // The state is field 3, so this passes over fields 4 to 21 and leaves the stream at field 22,
    // the start time. On a shorter line the read below fails.
    for (int i = 4; i < 22 && fields >> field; ++i) {
    }
    unsigned long long start = 0;
    if (!(fields >> start)) return std::nullopt;
    return std::make_pair(state, start);
}

}  // namespace

// Reads two forms: velmora.812.45000.0 gives process 812 with start time 45000, while
// velmora.812.0 has no start time and leaves that field at its default. Any other name gives
// nullopt, which keeps foreign gadgets out of the cleanup.
std::optional<GadgetOwner> OwnerOf(const std::string& gadgetName) {
    const std::string prefix = "velmora.";
    if (gadgetName.rfind(prefix, 0) != 0) return std::nullopt;
    std::vector<std::string> parts;
    std::istringstream rest(gadgetName.substr(prefix.size()));
    for (std::string part; std::getline(rest, part, '.');) parts.push_back(part);
    // The trailing dot needs its own test, because getline yields no empty part after it and
    // velmora.1.2. would pass as two numbers.
    if (gadgetName.back() == '.' || parts.size() < 2 || parts.size() > 3 ||
        !std::all_of(parts.begin(), parts.end(), AllDigits)) {
        return std::nullopt;
    }
    GadgetOwner owner;
    owner.pid = std::stol(parts[0]);
    if (parts.size() == 3) owner.start = std::stoull(parts[1]);
    if (owner.pid <= 0) return std::nullopt;
    return owner;
}

std::string GadgetName(const GadgetOwner& owner, unsigned count) {
    return "velmora." + std::to_string(owner.pid) + "." + std::to_string(owner.start) + "." +
           std::to_string(count);
}

GadgetOwner ThisProcess() {
    GadgetOwner self;
    self.pid = ::getpid();
    // When the process's own entry cannot be read, the start time is 0, and Running then goes by
    // the process id alone.
    self.start = ProcessStat(self.pid).value_or(std::make_pair('R', 0ull)).second;
    return self;
}

bool Running(const GadgetOwner& owner) {
    const auto stat = ProcessStat(owner.pid);
    // A zombie has closed its files already; nothing of it serves the gadget any more.
    if (!stat || stat->first == 'Z' || stat->first == 'X') return false;
    // Process ids are used again, so the same number with another start time is another process.
    // Without a start time, any process with that id counts as the owner, and the gadget stays.
    return owner.start == 0 || stat->second == owner.start;
}

std::vector<std::string> OrphanGadgets(const std::string& root) {
    std::vector<std::string> orphans;
    for (const std::string& name : Entries(root)) {
        const auto owner = OwnerOf(name);
        if (owner && !Running(*owner)) orphans.push_back(name);
    }
    return orphans;
}

std::vector<RemovedGadget> RemoveOrphanGadgets(const std::string& root) {
    std::vector<RemovedGadget> removed;
    for (const std::string& name : OrphanGadgets(root)) {
        // OwnerOf has a value here, since OrphanGadgets lists only names it could read. A gadget
        // whose teardown failed is listed too, with false.
        removed.push_back({name, *OwnerOf(name), TearDownGadget(root + "/" + name)});
    }
    return removed;
}

// Expects a controller's name: an unbound gadget reads as an empty line and would match an empty
// udc.
std::optional<std::string> GadgetOn(const std::string& udc, const std::string& root) {
    for (const std::string& name : Entries(root)) {
        if (ReadLine(root + "/" + name + "/UDC") == udc) return name;
    }
    return std::nullopt;
}

std::vector<std::string> DeviceControllers() {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir("/sys/class/udc")) {
        while (dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
        }
        ::closedir(dir);
    }
    // Sorted, so that the constructor's choice of the first controller does not depend on the
    // order of the folder.
    std::sort(names.begin(), names.end());
    return names;
}

// For dummy_udc.0 the result is usb-dummy_hcd.0-1/input0; for other controllers it is nullopt.
std::optional<std::string> DummyPhys(const std::string& udc) {
    const std::string prefix = "dummy_udc.";
    if (udc.rfind(prefix, 0) != 0 || udc.size() == prefix.size()) return std::nullopt;
    // dummy_hcd gives each controller a root hub of one port, so the gadget is always device 1.
    return "usb-dummy_hcd." + udc.substr(prefix.size()) + "-1/input0";
}

Gadget::Gadget(const DeviceIdentity& identity) : reportNumber_(identity.reportNumber) {
    udc_ = identity.udc;
    if (udc_.empty()) {
        const auto controllers = DeviceControllers();
        if (controllers.empty()) {
            // Nothing has been made yet, so there is nothing for Fail to take down.
            error_ = ENODEV;
            return;
        }
        udc_ = controllers.front();
    }
    static const GadgetOwner self = ThisProcess();
    dir_ = std::string(kGadgetRoot) + "/" +
           GadgetName(self, g_gadgets.fetch_add(1, std::memory_order_relaxed));
    if (!Build(identity)) {
        Fail();
        return;
    }
    const std::string line = udc_ + "\n";
    if (!WriteAttribute(dir_ + "/UDC", line.data(), line.size())) {
        Fail();
        return;
    }
    // Set before the node is opened, so that a failure there makes Destroy unbind the gadget.
    bound_ = true;
    if (!OpenNode()) Fail();
}

Gadget::~Gadget() {
    Destroy();
}

// A folder that exists already is a failure and is not recorded, so Destroy removes only what this
// object made.
bool Gadget::Make(const std::string& path) {
    if (::mkdir(path.c_str(), 0755) != 0) return false;
    made_.push_back(path);
    return true;
}

bool Gadget::Set(const std::string& attribute, const std::string& value) {
    return WriteAttribute(dir_ + "/" + attribute, value.data(), value.size());
}

bool Gadget::Build(const DeviceIdentity& identity) {
    const std::vector<uint8_t> descriptor = ReportDescriptor(identity.reportNumber);
    const int length = kReportLength + (identity.reportNumber != 0 ? 1 : 0);
    const std::string function = dir_ + "/functions/hid.usb0";
    const std::string config = dir_ + "/configs/c.1";
    // The chain stops at the first step that fails and leaves its errno for Fail. Each folder is
    // made before the attributes inside it are set.
    if (!Make(dir_) || !Set("idVendor", Hex4(identity.vendor)) ||
        !Set("idProduct", Hex4(identity.product)) || !Set("bcdDevice", Hex4(identity.version)) ||
        !Set("bcdUSB", "0x0200") || !Make(dir_ + "/strings/0x409") ||
        !Set("strings/0x409/manufacturer", "Velmora") ||
        !Set("strings/0x409/product", identity.name) ||
        (!identity.serial.empty() && !Set("strings/0x409/serialnumber", identity.serial)) ||
        !Make(config) || !Make(config + "/strings/0x409") ||
        !Set("configs/c.1/strings/0x409/configuration", "Velmora") || !Make(function) ||
        !Set("functions/hid.usb0/protocol", "0") || !Set("functions/hid.usb0/subclass", "0") ||
        !Set("functions/hid.usb0/report_length", std::to_string(length)) ||
        !WriteAttribute(function + "/report_desc", descriptor.data(), descriptor.size())) {
        return false;
    }
    // The link puts the function into the configuration. It comes after the function's attributes,
    // which the kernel refuses to change once the function is linked.
    if (::symlink(function.c_str(), (config + "/hid.usb0").c_str()) != 0) return false;
    made_.push_back(config + "/hid.usb0");
    // Most such processors are full-speed devices; the controller may offer more.
    return Set("max_speed", identity.highSpeed ? "high-speed" : "full-speed");
}

bool Gadget::OpenNode() {
    // The function makes its character device when the gadget is bound; its name follows from
    // the device number that the function's folder tells.
    const auto end = std::chrono::steady_clock::now() + kNodeWait;
    // Tries again every 10 ms, since the device number, the name and the node may each appear
    // late. A number such as 236:0 leads to the uevent file, where DEVNAME=hidg0 gives /dev/hidg0.
    for (;;) {
        const std::string number = ReadLine(dir_ + "/functions/hid.usb0/dev");
        std::string name;
        if (!number.empty()) {
            std::ifstream uevent("/sys/dev/char/" + number + "/uevent");
            for (std::string line; std::getline(uevent, line);) {
                if (line.rfind("DEVNAME=", 0) == 0) name = line.substr(8);
            }
        }
        if (!name.empty()) {
            node_ = "/dev/" + name;
            // Non-blocking, so that a busy endpoint shows as EAGAIN and SendInput can wait in
            // short slices.
            fd_ = ::open(node_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            if (fd_ >= 0) return true;
        }
        if (std::chrono::steady_clock::now() > end) {
            // Without this, Fail would report EIO for a node that never appeared.
            if (errno == 0) errno = ENOENT;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void Gadget::Fail() {
    // Taken before Destroy, whose own system calls overwrite errno. Callers must come here
    // straight from the failed step.
    error_ = errno != 0 ? errno : EIO;
    Destroy();
}

// Waits until the host has room for the report. False with error_ unchanged means that the gadget
// is closed or was interrupted; a failed write sets error_.
bool Gadget::SendInput(const uint8_t* data, size_t length) {
    while (fd_ >= 0 && !interrupted_.load(std::memory_order_acquire)) {
        const ssize_t sent = ::write(fd_, data, length);
        if (sent == static_cast<ssize_t>(length)) return true;
        // A partial write is an error and is not continued, since the remaining bytes would go out
        // as a report of their own.
        if (sent >= 0 || (errno != EAGAIN && errno != EINTR)) {
            error_ = sent < 0 ? errno : EIO;
            return false;
        }
        pollfd waiting{fd_, POLLOUT, 0};
        ::poll(&waiting, 1, kSendSliceMs);
    }
    return false;
}

KernelDevice::Event Gadget::Next(int timeoutMs, std::vector<uint8_t>& output) {
    if (fd_ < 0) return Event::Failed;
    pollfd waiting{fd_, POLLIN, 0};
    const int ready = ::poll(&waiting, 1, timeoutMs);
    // A signal or a timeout is no failure: the caller gets None and may call again.
    if (ready < 0) return errno == EINTR ? Event::None : Event::Failed;
    if (ready == 0) return Event::None;
    uint8_t packet[hid::kMaxTransfer];
    const ssize_t got = ::read(fd_, packet, sizeof packet);
    if (got < 0) return errno == EINTR || errno == EAGAIN ? Event::None : Event::Failed;
    // The packet is the report as the host sent it; hidraw's report number 0 of an unnumbered
    // report never goes over the wire, so it is put back.
    output.clear();
    // An unnumbered packet of 8 bytes comes out as 9 with a leading 0; a numbered one of 9 bytes
    // passes unchanged.
    if (reportNumber_ == 0) output.push_back(0);
    output.insert(output.end(), packet, packet + got);
    return Event::Output;
}

// May be called again, as the destructor does after Fail: the descriptor, the flag and the list
// are reset on the way, so a second call finds nothing to do and returns true.
bool Gadget::Destroy() {
    bool ok = true;
    if (fd_ >= 0) {
        if (::close(fd_) != 0) {
            ReportTeardownFailure("close " + node_, errno);
            ok = false;
        }
        // Reset even when close failed, because Linux has released the descriptor by then and its
        // number may be in use again.
        fd_ = -1;
    }
    if (bound_) {
        bound_ = false;
        ok &= Unbind(dir_, udc_);
    }
    // configfs takes a gadget apart only in the reverse order of its making.
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) ok &= Remove(*it, IsLink(*it));
    // Cleared even after a failure, so this object does not try again. RemoveOrphanGadgets can
    // find what is left once the process has ended.
    made_.clear();
    return ok;
}

}  // namespace uhid
