/*
 * Turns the command line into calls of the single commands and shapes what they print. Run strips
 * the global words --json and --direct, and RunCommand then picks a command by its first word;
 * apply and bank have parsers of their own that resolve preset words to numbers before handing on.
 * A panel in the environment takes over status, apply and some bank changes, so the choice between
 * panel and direct access is made here. With --json the command writes into string buffers first,
 * and Run decides afterwards whether its document or an error object goes out.
 */
#include "ctl/ctl.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>

#include "core/format.h"
#include "core/presetbank.h"
#include "ctl/commands.h"
#include "ctl/panelcommands.h"
#include "velmora/version.h"

namespace ctl {

// The extern declaration in ctl.h gives this constant external linkage; a const at namespace scope
// would otherwise be private to its source file. The exit statuses spelled out in the text repeat
// the kExit constants and have to change together with them.
const char* const kUsage =
    "usage: velmoractl COMMAND ... [--json]\n"
    "\n"
    "  status                     find the processor, print its chip identifier, firmware\n"
    "                             version and the sixteen canceller filters\n"
    "  apply --bank FILE --preset P [--set NAME=VALUE ...] [--dry-run]\n"
    "                             send preset P of the bank to the processor, with single\n"
    "                             entries overridden; --dry-run prints the writes only\n"
    "  bank show FILE [P]         every preset's (or preset P's) name, state and entries\n"
    "  bank export FILE P         preset P as JSON on standard output\n"
    "  bank import FILE P         preset P (and its \"name\") from JSON on standard input\n"
    "  bank check FILE            tag, bank checksum, each record's checksum and signature\n"
    "  bank diff FILE P Q         the entries in which presets P and Q differ\n"
    "  bank rename FILE P NAME    name preset P in the presetname.txt beside FILE\n"
    "  bank copy FILE P Q         copy preset P over preset Q\n"
    "  entries                    every entry name with its range and default\n"
    "  quit [--keep-edits]        end the running panel; refused while its preset has unsaved\n"
    "                             edits, unless --keep-edits keeps them for its next start\n"
    "  --json                     with any command: the output, and an error, as JSON, with\n"
    "                             \"api_version\"\n"
    "  --direct                   to the processor and the bank file even while a panel runs\n"
    "  --help                     this text\n"
    "  --version                  the program's version (and commit)\n"
    "\n"
    "A preset P is a number 0 to 99 or a name from presetname.txt (\"Preset8\" is 7).\n"
    "Exit status: 0 done; 1 no processor found, bank not whole or presets differ;\n"
    "2 processor not openable; 3 processor in use by another program; 4 processor did not\n"
    "answer; 5 bank file unusable; 64 bad command line; 65 bad preset JSON.\n"
    "While a panel runs in the session, status, apply and the bank commands that change the bank\n"
    "it shows (import into its shown preset, rename) go through it.\n";

namespace {

using Json = nlohmann::ordered_json;

// One line, whatever the words quoted in it hold.
std::string OneLine(const std::string& text) {
    // A tab in a quoted word comes out as "\x09" and a newline as "\x0A", so one problem stays one
    // line on the terminal. Bytes from 0x80 up pass unchanged, which keeps UTF-8 text readable.
    std::string line;
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        line += b < 0x20 || b == 0x7F ? velmora::Format("\\x%02X", b) : std::string(1, c);
    }
    return line;
}

// Returns the status as well as printing, so that a parser can leave with a single return
// statement.
int Usage(const Streams& io, const std::string& problem) {
    io.err << "velmoractl: " << OneLine(problem) << "; see velmoractl --help\n";
    return kExitUsage;
}

int Entries(const Streams& io, bool json) {
    Json all = Json::array();
    for (int page = 0; page < velmora::kPageCount; ++page) {
        const velmora::PageTable& t = velmora::TableOf(page);
        for (size_t e = 0; e < t.entries.size(); ++e) {
            const EntryRef ref{page, static_cast<int>(e)};
            const velmora::Range r = ref.Limits();
            // The canceller's bypass default is a device code; the command line gives 0 or 1.
            const int32_t shown = r.byDefault > r.maximum ? r.maximum : r.byDefault;
            if (json) {
                Json one = {{"name", ref.Name()},
                            {"minimum", r.minimum},
                            {"maximum", r.maximum},
                            {"default", shown},
                            {"inPresets", ref.InPresets()}};
                // Only an entry that has a list row gets "items"; for the others the key is absent
                // rather than null.
                if (const velmora::ListRow* list = t.ListOf(ref.entry)) one["items"] = list->items;
                all.push_back(one);
                continue;
            }
            io.out << velmora::Format("%-20s %d..%d, default %d%s\n", ref.Name().c_str(), r.minimum,
                                      r.maximum, shown, ref.InPresets() ? "" : ", not in presets");
        }
    }
    if (json) io.out << Json{{"entries", all}}.dump(2) << "\n";
    return kExitOk;
}

// Parses the words after "apply" in whatever order they come. A repeated --bank or --preset
// replaces the earlier value, while each --set adds to the list in the order given.
int RunApply(const std::vector<std::string>& args, const Streams& io, const Environment& env,
             bool json) {
    std::string bank, presetWord;
    bool dryRun = false;
    std::vector<Setting> settings;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        // An option standing last has no value, so it fails the tests below and ends in the
        // "unexpected" branch instead of reading past the end of args.
        const bool hasValue = i + 1 < args.size();
        if (a == "--dry-run") {
            dryRun = true;
        } else if (a == "--bank" && hasValue) {
            bank = args[++i];
        } else if (a == "--preset" && hasValue) {
            presetWord = args[++i];
        } else if (a == "--set" && hasValue) {
            Setting s{};
            const std::string error = ParseSetting(args[++i], s);
            // ParseSetting's message is printed without the pointer to --help, but the status is
            // the same as for other usage errors.
            if (!error.empty()) {
                io.err << "velmoractl: " << OneLine(error) << "\n";
                return kExitUsage;
            }
            settings.push_back(s);
        } else {
            return Usage(io, "apply: unexpected \"" + a + "\"");
        }
    }
    if (bank.empty() || presetWord.empty()) {
        return Usage(io, "apply wants --bank FILE and --preset P");
    }
    int preset = -1;
    // Resolved after the loop because a preset name is looked up in the names file beside the
    // bank, and --preset may come before --bank.
    if (const std::string error = ResolvePreset(presetWord, bank, preset); !error.empty()) {
        return Usage(io, "--preset: " + error);
    }
    // A dry run stays in this process even while a panel runs, since it just prints the planned
    // writes and needs no processor.
    if (env.panel && !dryRun)
        return ApplyThroughPanel(*env.panel, io, bank, preset, settings, json);
    return Apply(env, io, bank, preset, settings, dryRun, json);
}

struct BankCommand {
    const char* name;
    size_t presets;    // the preset words after FILE
    bool moreWords;    // a last word that is no preset (rename's NAME)
    bool allOptional;  // show: its one preset may be left out
};
// The table drives the word count check and the preset parsing in RunBank. For "rename" it asks
// for one preset and one more word, so "bank rename FILE P NAME" is five args and NAME is args[4].
constexpr BankCommand kBankCommands[] = {
    {"show", 1, false, true},   {"export", 1, false, false}, {"import", 1, false, false},
    {"check", 0, false, false}, {"diff", 2, false, false},   {"rename", 1, true, false},
    {"copy", 2, false, false},
};

// Checks the words against the table, resolves the presets, then sends the command to the panel or
// to the file. The order matters: the indexing of presets and args[4] further down relies on the
// count check having passed.
int RunBank(const std::vector<std::string>& args, const Streams& io, const Environment& env,
            bool json) {
    if (args.size() < 3) return Usage(io, "bank wants a command and a FILE");
    const std::string& what = args[1];
    const std::string& path = args[2];
    const BankCommand* command = nullptr;
    for (const BankCommand& c : kBankCommands) {
        if (what == c.name) command = &c;
    }
    if (command == nullptr) return Usage(io, "unknown bank command \"" + what + "\"");
    // Cannot wrap, since fewer than three args were turned away above.
    const size_t words = args.size() - 3;
    const size_t wanted = command->presets + (command->moreWords ? 1 : 0);
    // "bank show FILE" has 0 words where 1 is wanted and passes through allOptional; "bank diff
    // FILE 3" has 1 of 2 and is refused.
    if (words != wanted && !(command->allOptional && words == 0)) {
        return Usage(io, "bank " + what + ": wrong arguments");
    }
    std::vector<int> presets;
    // The bound leaves out rename's NAME, which must not be looked up as a preset, and stops at
    // zero when show got no preset.
    for (size_t i = 3; i < 3 + std::min(words, command->presets); ++i) {
        int p = 0;
        if (const std::string error = ResolvePreset(args[i], path, p); !error.empty()) {
            return Usage(io, error);
        }
        presets.push_back(p);
    }
    // The bank the window shows changes through the window.
    PanelStatus panelStatus;
    // The panel is asked about the bank just for import and rename; the other commands go straight
    // to the file. panelStatus is read further down only once IsPanelsBank has said yes.
    if (env.panel && (what == "import" || what == "rename") &&
        IsPanelsBank(*env.panel, path, panelStatus)) {
        if (what == "rename") {
            return RenameThroughPanel(*env.panel, io, path, presets[0], args[4], json);
        }
        // An import into a preset the panel does not show falls through to BankImport. Standard
        // input is read inside this branch, so it is still untouched for that case.
        if (presets[0] == panelStatus.preset) {
            const std::string text = ReadPresetText(io.in);
            return ImportThroughPanel(*env.panel, panelStatus, io, path, text, json);
        }
    }
    // BankShow takes -1 for the whole bank, so a missing preset must not become 0, which is a real
    // preset.
    if (what == "show") return BankShow(io, path, presets.empty() ? -1 : presets[0], json);
    if (what == "export") return BankExport(io, path, presets[0]);
    if (what == "import") return BankImport(io, path, presets[0], json);
    if (what == "check") return BankCheck(io, path, json);
    if (what == "diff") return BankDiff(io, path, presets[0], presets[1], json);
    if (what == "rename") return BankRename(io, path, presets[0], args[4], json);
    // What is left here is "copy", because the table lookup refused unknown names. A new table row
    // needs its own line above this one, or it would run as a copy.
    return BankCopy(io, path, presets[0], presets[1], json);
}

// Expects words without --json and --direct, which Run has taken out; that is why the size checks
// below count just the command and its own arguments.
int RunCommand(const std::vector<std::string>& args, const Streams& io, const Environment& env,
               bool json) {
    if (args.empty()) return Usage(io, "no command");
    const std::string& command = args[0];
    if (command == "--help" || command == "-h" || command == "help") {
        if (json) {
            io.out << Json{{"usage", kUsage}}.dump(2) << "\n";
        } else {
            io.out << kUsage;
        }
        return kExitOk;
    }
    if (command == "--version") {
        if (json) {
            io.out << Json{{"version", VELMORA_VERSION_TEXT}}.dump(2) << "\n";
        } else {
            // The pieces join at compile time, so VELMORA_VERSION_TEXT has to be a string literal.
            io.out << "velmoractl " VELMORA_VERSION_TEXT "\n";
        }
        return kExitOk;
    }
    if (command == "status") {
        if (args.size() == 1 && env.panel) return StatusThroughPanel(*env.panel, io, json);
        if (args.size() == 1) return Status(env, io, json);
        return Usage(io, "status takes only --json");
    }
    if (command == "apply") return RunApply(args, io, env, json);
    if (command == "bank") return RunBank(args, io, env, json);
    if (command == "quit") {
        // True for exactly one extra word of this spelling. Another single word leaves it false
        // and is refused below, so a mistyped option does not end the panel.
        const bool keep = args.size() == 2 && args[1] == "--keep-edits";
        if (args.size() > 2 || (args.size() == 2 && !keep)) {
            return Usage(io, "quit takes only --keep-edits and --json");
        }
        // The panel pointer is passed on even when null, so answering for an absent panel is up to
        // Quit.
        return Quit(env.panel, io, keep, json);
    }
    if (command == "entries") {
        if (args.size() == 1) return Entries(io, json);
        return Usage(io, "entries takes only --json");
    }
    return Usage(io, "unknown command \"" + command + "\"");
}

// The error lines a command wrote, without the program's name, as one message.
std::string ErrorText(const std::string& lines) {
    // "velmoractl: a\nvelmoractl: b\n" becomes "a\nb". Empty lines are dropped, and a last line
    // without a newline still counts.
    std::string text;
    size_t pos = 0;
    while (pos < lines.size()) {
        size_t end = lines.find('\n', pos);
        if (end == std::string::npos) end = lines.size();
        std::string line = lines.substr(pos, end - pos);
        const std::string prefix = "velmoractl: ";
        if (line.rfind(prefix, 0) == 0) line.erase(0, prefix.size());
        if (!line.empty()) text += (text.empty() ? "" : "\n") + line;
        pos = end + 1;
    }
    return text;
}

// A command's JSON document with the version of its shape first.
std::string Versioned(const std::string& text) {
    // Parsing without exceptions gives a discarded value for bad text, which is no object, so such
    // text goes out as it came. The ordered type keeps insertion order, which is what puts
    // api_version first.
    const Json doc = Json::parse(text, nullptr, false);
    if (!doc.is_object()) return text;
    Json versioned = {{"api_version", kApiVersion}};
    for (const auto& [key, value] : doc.items()) versioned[key] = value;
    return versioned.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace

// Looks at the raw words, before Run takes --direct out, so that a caller can decide whether to
// look for a panel at all.
bool WantsDirect(const std::vector<std::string>& args) {
    return std::find(args.begin(), args.end(), "--direct") != args.end();
}

int Run(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
        std::ostream& err, const Environment& given) {
    std::vector<std::string> words;
    bool json = false;
    // A copy, so that --direct drops the panel for this run and leaves the caller's environment
    // alone. With panel null, the tests in RunCommand, RunApply and RunBank choose the direct way.
    Environment env = given;
    for (const std::string& a : args) {
        // Both words are taken wherever they stand, even where an option's value or a preset name
        // is expected.
        if (a == "--json") {
            json = true;
        } else if (a == "--direct") {
            env.panel = nullptr;
        } else {
            words.push_back(a);
        }
    }
    if (!json) return RunCommand(words, Streams{in, out, err}, env, false);
    // A script gets one JSON document: the command's own, or an error object in its place.
    std::ostringstream captured, errors;
    const int status = RunCommand(words, Streams{in, captured, errors}, env, true);
    // Decided by output, not by status: a command that printed its document and still returned
    // nonzero keeps that document, and its error lines go to standard error. The error object is
    // for a failure that printed nothing.
    if (!captured.str().empty()) {
        // A preset's JSON (bank export) stays the preset format, which import reads back.
        const bool preset = words.size() > 1 && words[0] == "bank" && words[1] == "export";
        out << (preset ? captured.str() : Versioned(captured.str()));
        err << errors.str();
    } else if (status != kExitOk) {
        const Json error = {
            {"api_version", kApiVersion}, {"error", ErrorText(errors.str())}, {"status", status}};
        out << error.dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
    }
    return status;
}

}  // namespace ctl
