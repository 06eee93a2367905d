// The device commands: status and apply, through the panel's own device link.
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <ostream>

#include "core/format.h"
#include "core/pagetables.h"
#include "ctl/bankfile.h"
#include "ctl/commands.h"
#include "usb/statuswords.h"
#include "usb/usblink.h"

namespace ctl {
namespace {

// The link's boxes become lines on standard error; progress means nothing here.
class TextUi : public usb::Ui {
  public:
    void MessageBox(const std::string& text, bool) override { messages.push_back(text); }
    void SetProgressRange(int, int) override {}
    void SetProgressStep(int) override {}
    void SetProgressPos(int) override {}
    void RegisterDeviceNotifications() override {}

    // Collected instead of printed at once, so that WithProcessor can choose which ones reach the
    // user.
    std::vector<std::string> messages;
};

constexpr const char* kAccessHint =
    "velmoractl: the installed udev rule 70-velmora.rules gives the logged-in user the processor;\n"
    "velmoractl: install it (see README, \"Install\"), then run\n"
    "velmoractl:   udevadm control --reload && udevadm trigger\n"
    "velmoractl: and plug the processor in again\n";

// Finds the processor as the panel does, takes its lock, and only then opens it and runs
// `exchange` with it: every open file of the node reads every answer, so a program that opened
// it before the lock would read the panel's answers meanwhile.
template <typename Exchange>
int WithProcessor(const Environment& env, const Streams& io, Exchange&& exchange) {
    if (env.bus == nullptr) {
        io.err << "velmoractl: no HID devices can be listed here (udev is not available)\n";
        return kExitNo;
    }
    // Declared before the link, which holds a reference to it, and so destroyed after it.
    TextUi ui;
    usb::UsbLink link(*env.bus, ui);
    if (!link.FindDevice()) {
        io.err << "velmoractl: no processor found\n";
        return kExitNo;
    }
    // Kept from before the lock, to compare with the device that OpenDevice ends up with.
    const std::string path = link.DevicePath();
    usb::DeviceLock lock = link.LockDevice(env.lockPatience);
    // The three lock failures are told apart from the most specific to the general: held by
    // someone else, no permission, then anything else that left the lock unheld. Each returns
    // before the device is opened.
    if (lock.Status() == usb::LockStatus::Busy) {
        io.err << "velmoractl: the processor at " << path
               << " is in use by another program (a running panel); nothing was sent\n";
        return kExitBusy;
    }
    if (lock.Error() == EACCES || lock.Error() == EPERM) {
        // The lock is taken on the node itself, which needs the same right as opening it.
        io.err << "velmoractl: found a processor at " << path << " but cannot open it\n"
               << kAccessHint;
        return kExitNoAccess;
    }
    if (!lock.Held()) {
        io.err << "velmoractl: cannot lock the processor at " << path << ": "
               << std::strerror(lock.Error()) << "\n";
        return kExitDevice;
    }
    link.OpenDevice();
    // The lock belongs to the first path. If opening led to a different node, the exchange would
    // run on a processor this program has not locked.
    if (link.Connected() != 1 || link.DevicePath() != path) {
        // Gone, or another one listed first, between the search and the lock.
        io.err << "velmoractl: the processor at " << path << " went away\n";
        return kExitNo;
    }
    // Both directions are needed, since even status has to ask before it can read. A device that
    // is present but lacks one handle is treated as a matter of access rights, hence the udev
    // hint.
    if (!link.ReadHandleOpen() || !link.WriteHandleOpen()) {
        io.err << "velmoractl: found a processor at " << path << " but cannot open it\n"
               << kAccessHint;
        return kExitNoAccess;
    }
    // Whatever was heard before the exchange answered somebody else.
    link.ResetIdentity();
    // Messages from the search and the opening are left out, because the checks above already
    // printed their own line for those failures. What the exchange and the shutdown add is shown.
    const size_t before = ui.messages.size();
    const int status = exchange(link);
    // Runs while the lock object is still in scope, so the link is shut down before the lock goes.
    // The exchange's status is returned unchanged.
    link.Shutdown();
    for (size_t i = before; i < ui.messages.size(); ++i) {
        io.err << "velmoractl: " << ui.messages[i] << "\n";
    }
    return status;
}

}  // namespace

int Status(const Environment& env, const Streams& io, bool json) {
    return WithProcessor(env, io, [&](usb::UsbLink& link) {
        link.PollStatus();
        // Zero stands for an identifier that was not received, which ends the command before it
        // prints filters that could be just as unanswered.
        if (link.ChipId() == 0) {
            io.err << "velmoractl: the processor at " << link.DevicePath()
                   << " did not tell its chip identifier\n";
            return kExitDevice;
        }
        if (json) {
            nlohmann::ordered_json filters = nlohmann::ordered_json::array();
            // Filter i is read from status word kFirstFilterWord + i. The same word gives both the
            // raw number and the label, so the two agree.
            for (int i = 0; i < usb::kFilterCount; ++i) {
                const auto word = static_cast<uint32_t>(
                    link.StatusWord(usb::kFirstFilterWord + static_cast<uint32_t>(i)));
                filters.push_back({{"word", word}, {"label", velmora::FilterLabelText(i, word)}});
            }
            nlohmann::ordered_json doc = {
                {"path", link.DevicePath()},
                {"chip", velmora::Format("0x%08X", link.ChipId())},
                {"firmware", velmora::Format("0x%X", link.FirmwareVersion())},
                {"filters", filters}};
            io.out << doc.dump(2) << "\n";
            return kExitOk;
        }
        io.out << "processor " << link.DevicePath() << "\n"
               << velmora::Format("chip 0x%08X\nfirmware 0x%X\nfilters", link.ChipId(),
                                  link.FirmwareVersion());
        for (int i = 0; i < usb::kFilterCount; ++i) {
            const auto word = static_cast<uint32_t>(
                link.StatusWord(usb::kFirstFilterWord + static_cast<uint32_t>(i)));
            io.out << " " << velmora::FilterLabelText(i, word);
        }
        io.out << "\n";
        return kExitOk;
    });
}

// Everything that can be settled without the processor comes first: the bank is read, the record
// checked and the writes planned. An unusable bank therefore returns kExitFile with nothing sent,
// and a dry run works where no processor is attached.
int Apply(const Environment& env, const Streams& io, const std::string& bank, int preset,
          const std::vector<Setting>& settings, bool dryRun, bool json) {
    const BankFile file = ReadBankFile(bank);
    const uint8_t* record = RecordToApply(file, preset, io.err);
    if (!record) return kExitFile;
    const velmora::Writes writes =
        PlanWrites(StateFor(preset, ReadPreset(record), settings), settings);
    nlohmann::ordered_json done = nlohmann::ordered_json::array();
    // Captures by reference, so it prints what `done` holds at the moment of the call and has to
    // run after the loop that fills it.
    const auto printJson = [&] {
        const nlohmann::ordered_json doc = {
            {"file", bank}, {"preset", preset}, {"sent", !dryRun}, {"writes", done}};
        io.out << doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
    };
    if (dryRun) {
        for (const velmora::Write& w : writes) {
            if (json) {
                done.push_back(WriteJson(w));
            } else {
                io.out << WriteText(w) << "\n";
            }
        }
        if (json) printJson();
        return kExitOk;
    }
    return WithProcessor(env, io, [&](usb::UsbLink& link) {
        for (size_t i = 0; i < writes.size(); ++i) {
            const velmora::Write& w = writes[i];
            if (w.command) {
                link.SendCommand(w.address);
            } else {
                link.WriteRegister(w.address, w.data);
            }
            // A write counts as answered when the link reports both an acknowledgement and a
            // return; one without the other stops the run.
            const bool answered = link.AckCount() != 0 && link.RtnCount() != 0;
            if (json) {
                nlohmann::ordered_json one = WriteJson(w);
                one["answered"] = answered;
                done.push_back(one);
            } else {
                io.out << WriteText(w) << (answered ? "  ok" : "  no answer") << "\n";
            }
            // Writes go out in plan order and stop at the first silence. If the third of 10 stays
            // unanswered, i is 2 and the message names 10 - 2 - 1 = 7 writes not sent; the ones
            // before it are not undone.
            if (answered) continue;
            // Each unanswered report waits out the link's second; the next would too.
            io.err << "velmoractl: the processor did not answer; the other "
                   << writes.size() - i - 1 << " writes were not sent\n";
            // Leaves without calling printJson, so under --json nothing was printed and Run puts
            // an error object in its place. In plain text the lines up to this write are already
            // out.
            return kExitDevice;
        }
        if (json) printJson();
        return kExitOk;
    });
}

}  // namespace ctl
