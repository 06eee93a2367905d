#include "ctl/ctl.h"

#include <cerrno>
#include <cstdlib>
#include <ostream>

#include "core/format.h"
#include "core/presetbank.h"
#include "ctl/commands.h"
#include "velmora/version.h"

namespace ctl {

const char* const kUsage =
    "usage: velmoractl COMMAND ...\n"
    "\n"
    "  status [--json]            find the processor, print its chip identifier, firmware\n"
    "                             version and the sixteen canceller filters\n"
    "  apply --bank FILE --preset N [--set NAME=VALUE ...] [--dry-run]\n"
    "                             send preset N of the bank to the processor, with single\n"
    "                             entries overridden; --dry-run prints the writes only\n"
    "  bank show FILE [N]         every preset's (or preset N's) name, state and entries\n"
    "  bank export FILE N         preset N as JSON on standard output\n"
    "  bank import FILE N         preset N from JSON on standard input, written in place\n"
    "  bank check FILE            tag, bank checksum, each record's checksum and signature\n"
    "  bank diff FILE N M         the entries in which presets N and M differ\n"
    "  entries                    every entry name with its range and default\n"
    "  --help                     this text\n"
    "  --version                  the program's version (and commit)\n"
    "\n"
    "Presets are numbered 0 to 99. Exit status: 0 done; 1 no processor found, bank not whole\n"
    "or presets differ; 2 processor not openable; 3 processor in use by another program;\n"
    "4 processor did not answer; 5 bank file unusable; 64 bad command line; 65 bad preset JSON.\n";

namespace {

bool ParsePreset(const std::string& text, int& preset) {
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno == ERANGE || value < 0 ||
        value >= velmora::kPresetCount) {
        return false;
    }
    preset = static_cast<int>(value);
    return true;
}

int Usage(const Streams& io, const std::string& problem) {
    io.err << "velmoractl: " << problem << "\n" << kUsage;
    return kExitUsage;
}

int Entries(const Streams& io) {
    for (int page = 0; page < velmora::kPageCount; ++page) {
        const velmora::PageTable& t = velmora::TableOf(page);
        for (size_t e = 0; e < t.entries.size(); ++e) {
            const EntryRef ref{page, static_cast<int>(e)};
            const velmora::Range& r = ref.Range();
            // The canceller's bypass default is a device code; the command line gives 0 or 1.
            const int32_t shown = r.byDefault > r.maximum ? r.maximum : r.byDefault;
            io.out << velmora::Format("%-20s %d..%d, default %d%s\n", ref.Name().c_str(), r.minimum,
                                      r.maximum, shown, ref.InPresets() ? "" : ", not in presets");
        }
    }
    return kExitOk;
}

int RunApply(const std::vector<std::string>& args, const Streams& io, const Environment& env) {
    std::string bank;
    int preset = -1;
    bool dryRun = false;
    std::vector<Setting> settings;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == "--dry-run") {
            dryRun = true;
        } else if (a == "--bank" && hasValue) {
            bank = args[++i];
        } else if (a == "--preset" && hasValue) {
            if (!ParsePreset(args[++i], preset)) {
                return Usage(io, "--preset wants 0 to 99, not \"" + args[i] + "\"");
            }
        } else if (a == "--set" && hasValue) {
            Setting s{};
            const std::string error = ParseSetting(args[++i], s);
            if (!error.empty()) {
                io.err << "velmoractl: " << error << "\n";
                return kExitUsage;
            }
            settings.push_back(s);
        } else {
            return Usage(io, "apply: unexpected \"" + a + "\"");
        }
    }
    if (bank.empty() || preset < 0) return Usage(io, "apply wants --bank FILE and --preset N");
    return Apply(env, io, bank, preset, settings, dryRun);
}

int RunBank(const std::vector<std::string>& args, const Streams& io) {
    const std::string what = args.size() > 1 ? args[1] : "";
    const size_t count = args.size() - 2;  // after "bank WHAT"
    std::vector<int> presets;
    for (size_t i = 3; i < args.size(); ++i) {
        int p = 0;
        if (!ParsePreset(args[i], p)) {
            return Usage(io, "a preset is 0 to 99, not \"" + args[i] + "\"");
        }
        presets.push_back(p);
    }
    if (args.size() < 3) return Usage(io, "bank wants a command and a FILE");
    const std::string& path = args[2];
    if (what == "show" && (count == 1 || count == 2)) {
        return BankShow(io, path, presets.empty() ? -1 : presets[0]);
    }
    if (what == "export" && count == 2) return BankExport(io, path, presets[0]);
    if (what == "import" && count == 2) return BankImport(io, path, presets[0]);
    if (what == "check" && count == 1) return BankCheck(io, path);
    if (what == "diff" && count == 3) return BankDiff(io, path, presets[0], presets[1]);
    return Usage(io, "bank " + what + ": wrong arguments");
}

}  // namespace

int Run(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
        std::ostream& err, const Environment& env) {
    const Streams io{in, out, err};
    if (args.empty()) return Usage(io, "no command");
    const std::string& command = args[0];
    if (command == "--help" || command == "-h" || command == "help") {
        out << kUsage;
        return kExitOk;
    }
    if (command == "--version") {
        out << "velmoractl " VELMORA_VERSION_TEXT "\n";
        return kExitOk;
    }
    if (command == "status") {
        if (args.size() == 1) return Status(env, io, false);
        if (args.size() == 2 && args[1] == "--json") return Status(env, io, true);
        return Usage(io, "status takes only --json");
    }
    if (command == "apply") return RunApply(args, io, env);
    if (command == "bank") return RunBank(args, io);
    if (command == "entries" && args.size() == 1) return Entries(io);
    return Usage(io, "unknown command \"" + command + "\"");
}

}  // namespace ctl
