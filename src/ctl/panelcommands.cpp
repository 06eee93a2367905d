// The commands that go through the running panel: status, apply and the bank commands that change
// the bank the window shows. The window shows each change at once and stays the only writer of
// the processor and the bank.
#include "ctl/panelcommands.h"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <ostream>
#include <system_error>

#include "core/format.h"
#include "core/pagetables.h"
#include "core/presetjson.h"
#include "core/presetnames.h"
#include "ctl/bankfile.h"

namespace ctl {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kThrough = "the running panel";

// Prints the panel's reason and hands back the exit status it was given, so a caller can report
// and leave in one return.
int Refused(const Streams& io, const std::string& what, const std::string& why, int status) {
    io.err << "velmoractl: " << what << ": the panel refused: " << why << "\n";
    return status;
}

// "" when the panel answered; else says so on standard error.
bool Ask(const Streams& io, Panel& panel, PanelStatus& status) {
    const std::string error = panel.Status(status);
    if (error.empty()) return true;
    io.err << "velmoractl: the running panel did not answer: " << error
           << " (--direct goes around it)\n";
    return false;
}

// Resolves both paths first, symbolic links and dots included, so /a/./preset.dat and
// /a/preset.dat count as one file; parts that do not exist are allowed. Gives the resolved path,
// or an empty string when the two differ or either cannot be resolved.
std::string SameFile(const std::string& a, const std::string& b) {
    std::error_code e1, e2;
    const auto pa = std::filesystem::weakly_canonical(a, e1);
    const auto pb = std::filesystem::weakly_canonical(b, e2);
    return !e1 && !e2 && pa == pb ? pa.string() : "";
}

}  // namespace

// A panel that does not answer counts as not showing the bank, and without a message, unlike Ask.
bool IsPanelsBank(Panel& panel, const std::string& path, PanelStatus& status) {
    if (!panel.Status(status).empty()) return false;
    return ShowsBank(status, path);
}

bool ShowsBank(const PanelStatus& status, const std::string& path) {
    // The empty check comes first because an empty folder would turn into /preset.dat at the root.
    return !status.bankFolder.empty() && !SameFile(path, status.bankFolder + "/preset.dat").empty();
}

// Writes nothing to io.out until the processor is known to be present and to have a chip
// identifier. No connection is kExitNo, while an unanswered call or a zero chip is kExitDevice.
int StatusThroughPanel(Panel& panel, const Streams& io, bool json) {
    PanelStatus s;
    if (!Ask(io, panel, s)) return kExitDevice;
    if (!s.connected) {
        io.err << "velmoractl: no processor found (the running panel has none)\n";
        return kExitNo;
    }
    if (s.chip == 0) {
        io.err << "velmoractl: the processor did not tell the running panel its chip identifier\n";
        return kExitDevice;
    }
    if (json) {
        Json filters = Json::array();
        for (size_t i = 0; i < s.filters.size(); ++i) {
            filters.push_back(
                {{"word", s.filters[i]},
                 {"label", velmora::FilterLabelText(static_cast<int>(i), s.filters[i])}});
        }
        const Json doc = {{"through", "panel"},
                          {"chip", velmora::Format("0x%08X", s.chip)},
                          {"firmware", velmora::Format("0x%X", s.firmware)},
                          {"filters", filters}};
        io.out << doc.dump(2) << "\n";
        return kExitOk;
    }
    io.out << "processor of " << kThrough << "\n"
           << velmora::Format("chip 0x%08X\nfirmware 0x%X\nfilters", s.chip, s.firmware);
    for (size_t i = 0; i < s.filters.size(); ++i) {
        io.out << " " << velmora::FilterLabelText(static_cast<int>(i), s.filters[i]);
    }
    io.out << "\n";
    return kExitOk;
}

// Does its reading and merging before it calls the panel, and changes the panel only after the
// status shows no unsaved edits. The exit status follows the stage: kExitFile for the record,
// kExitDevice for no answer, kExitBusy for unsaved edits or a refused load, kExitUsage for refused
// entries.
int ApplyThroughPanel(Panel& panel, const Streams& io, const std::string& bank, int preset,
                      const std::vector<Setting>& settings, bool json) {
    const BankFile file = ReadBankFile(bank);
    const uint8_t* record = RecordToApply(file, preset, io.err);
    if (!record) return kExitFile;
    // The preset's entries as the panel shows them once loaded, and the settings over them; a
    // setting given twice counts once, with its last value.
    std::vector<std::pair<std::string, int>> entries, overrides;
    const std::vector<EntryRef>& refs = PresetEntries();
    const std::vector<int> values = ReadShownPreset(record);
    for (size_t i = 0; i < refs.size(); ++i) entries.emplace_back(refs[i].Name(), values[i]);
    for (const Setting& s : settings) {
        // entries ends as the whole preset with the settings applied, overrides as the settings
        // alone. If a preset entry is set to 3 and then to 5, entries has its value replaced
        // twice, while overrides gets one item, added with 3 and changed to 5.
        for (auto* list : {&entries, &overrides}) {
            const std::string name = s.ref.Name();
            auto it = std::find_if(list->begin(), list->end(),
                                   [&](const auto& e) { return e.first == name; });
            if (it == list->end()) {
                list->emplace_back(name, s.value);
            } else {
                it->second = s.value;
            }
        }
    }
    // Never over edits that were not saved. A preset of the panel's own bank is loaded as the
    // window loads it, the settings then an edit of it; one of another bank file is an edit of the
    // preset shown, as an import is.
    PanelStatus status;
    if (!Ask(io, panel, status)) return kExitDevice;
    if (status.edited) {
        io.err << "velmoractl: the running panel shows preset " << status.preset
               << " with edits that were not saved; save or discard them there first (nothing "
                  "was applied)\n";
        return kExitBusy;
    }
    const bool ownBank = ShowsBank(status, bank);
    if (ownBank) {
        // The load has to come before the settings, since it replaces what the window shows and
        // they are an edit of that.
        if (const std::string error = panel.LoadPreset(preset); !error.empty()) {
            return Refused(io, "apply", error, kExitBusy);
        }
    }
    // After a load the window already holds the preset's own values, so just the settings go;
    // otherwise the full merged list goes. A loaded preset without settings needs no further call.
    const auto& edit = ownBank ? overrides : entries;
    if (!edit.empty()) {
        if (const std::string error = panel.SetEntries(edit); !error.empty()) {
            return Refused(io, "apply", error, kExitUsage);
        }
    }
    if (json) {
        Json set = Json::object();
        // Lists the merged values in both cases, even where only the settings were sent.
        for (const auto& [name, value] : entries) set[name] = value;
        const Json doc = {{"file", bank},
                          {"preset", preset},
                          {"sent", true},
                          {"through", "panel"},
                          {"entries", set}};
        // bank is a path and need not be UTF-8; a strict dump would throw on such bytes, so they
        // are replaced.
        io.out << doc.dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
    } else {
        if (ownBank) {
            io.out << "preset " << preset << " loaded by " << kThrough << " with "
                   << overrides.size()
                   << " settings over it, which it shows and sends to the processor\n";
        } else {
            io.out << entries.size() << " entries of preset " << preset << " of " << bank
                   << " handed to " << kThrough
                   << " as an edit of the preset it shows, which it sends to the processor\n";
        }
    }
    return kExitOk;
}

// status must be the panel's current one: it names the preset written to and tells of unsaved
// edits, and it is not asked for again here. The JSON is parsed locally first, so bad text ends
// with kExitData before the panel is called.
int ImportThroughPanel(Panel& panel, const PanelStatus& status, const Streams& io,
                       const std::string& path, const std::string& text, bool json) {
    const velmora::PresetFromJson doc = velmora::PresetFromJsonText(text);
    if (!doc.error.empty()) {
        io.err << "velmoractl: " << doc.error << "\n";
        return kExitData;
    }
    if (status.edited) {
        io.err << "velmoractl: the running panel shows preset " << status.preset
               << " with edits that were not saved; save or discard them there first (nothing "
                  "was imported)\n";
        return kExitBusy;
    }
    // The panel keeps the shown preset's name where the JSON's is another preset's or a number;
    // said here as the direct import says it.
    std::string nameNote;
    if (doc.name) {
        // Read before the import, so that the note can quote the name the preset had and keeps.
        const BankFile file = ReadBankFile(path);
        std::string latin1;
        const std::string problem = velmora::CheckNewName(file.bank, status.preset,
                                                          velmora::Latin1ToUtf8(*doc.name), latin1);
        // A problem with the name the preset already has is ignored, since nothing would change.
        if (*doc.name != file.bank.names[status.preset] && !problem.empty()) {
            nameNote = "the name \"" + ShownName(*doc.name) + "\" was not taken (" + problem +
                       "); preset " + std::to_string(status.preset) + " keeps its name \"" +
                       ShownName(file.bank.names[status.preset]) + "\"";
        }
    }
    if (const std::string error = panel.ImportPreset(text); !error.empty()) {
        return Refused(io, "preset not imported", error, kExitData);
    }
    // Held back until the import went through; after a refusal the note would not be true.
    if (!nameNote.empty()) io.err << "velmoractl: " << nameNote << "\n";
    // The import only changes the window, and this second call saves it. A refusal here leaves the
    // imported values in the window, as the message says.
    if (const std::string error = panel.SavePreset(); !error.empty()) {
        return Refused(io, "preset imported into the window but not saved", error, kExitFile);
    }
    if (json) {
        Json done = {{"file", path}, {"preset", status.preset}, {"through", "panel"}};
        // At most one of the two keys is written. nameNote is filled only when doc.name is set,
        // which makes the dereference for nameNotTaken valid.
        if (doc.name && nameNote.empty()) done["name"] = velmora::Latin1ToUtf8(*doc.name);
        if (!nameNote.empty()) done["nameNotTaken"] = velmora::Latin1ToUtf8(*doc.name);
        io.out << done.dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
    } else {
        io.out << "preset " << status.preset << " written to " << path << " by " << kThrough
               << "\n";
    }
    return kExitOk;
}

// panel may be null: JSON output then gives quit as false, plain output a note on standard error,
// and both end with kExitOk.
int Quit(Panel* panel, const Streams& io, bool keepEdits, bool json) {
    if (panel) {
        if (const std::string error = panel->Quit(keepEdits); !error.empty()) {
            return Refused(io, "quit", error, kExitBusy);
        }
    } else if (!json) {
        io.err << "velmoractl: no panel is running\n";
    }
    if (json) io.out << Json{{"quit", panel != nullptr}}.dump(2) << "\n";
    return kExitOk;
}

int RenameThroughPanel(Panel& panel, const Streams& io, const std::string& path, int preset,
                       const std::string& name, bool json) {
    std::string latin1;
    // Checked here so that a bad name is a usage error and does not reach the panel. latin1 only
    // serves the check; the panel gets the name in UTF-8 as given.
    if (const std::string problem = velmora::CheckPresetName(name, latin1); !problem.empty()) {
        io.err << "velmoractl: " << problem << "\n";
        return kExitUsage;
    }
    if (const std::string error = panel.RenamePreset(preset, name); !error.empty()) {
        return Refused(io, "not renamed", error, kExitFile);
    }
    // Used just for the report: the panel is given a preset number and no path, so path has to be
    // the bank it shows.
    const std::string namesPath = NamesPathOf(path);
    if (json) {
        const Json doc = {
            {"file", namesPath}, {"preset", preset}, {"name", name}, {"through", "panel"}};
        io.out << doc.dump(2) << "\n";
    } else {
        io.out << "preset " << preset << " named \"" << name << "\" in " << namesPath << " by "
               << kThrough << "\n";
    }
    return kExitOk;
}

}  // namespace ctl
