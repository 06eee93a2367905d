// The bank commands: show, export, import, check, diff, rename and copy of a preset.dat.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <ostream>

#include "core/bankstore.h"
#include "core/format.h"
#include "core/presetjson.h"
#include "core/presetnames.h"
#include "core/safefile.h"
#include "ctl/bankfile.h"
#include "ctl/commands.h"

namespace ctl {
namespace {

using velmora::Format;
using Json = nlohmann::ordered_json;

void Print(const Streams& io, const Json& doc) {
    // Paths are bytes; an odd one must not end the program.
    io.out << doc.dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
}

// The bank for a command that reads it; false and the message when nothing can be read there. A
// bank that is not whole is read as the panel reads it, each preset from its own record, and
// stderr says so.
bool ReadForReading(const Streams& io, const std::string& path, BankFile& file) {
    file = ReadBankFile(path);
    if (!file.Read()) {
        io.err << "velmoractl: " << path << ": " << LoadText(file) << "\n";
        return false;
    }
    // Damage is only a warning and the function still returns true. It goes to stderr, so that
    // JSON or a listing on stdout stays free of it.
    if (!file.Whole()) {
        io.err << "velmoractl: " << path << ": " << LoadText(file)
               << "; the bank is damaged: each preset is read from its own record, as the panel "
                  "reads it\n";
    }
    if (!file.namesProblem.empty()) {
        io.err << "velmoractl: " << file.namesProblem << "; the presets are shown without names\n";
    }
    return true;
}

// What --json says of a bank that is not whole.
void AddDamage(Json& doc, const BankFile& file) {
    // The "damaged" key is there in both cases, while the two problem texts appear only when there
    // is something to tell, so a reader of the JSON must test for them.
    doc["damaged"] = !file.Whole();
    if (!file.Whole()) doc["problem"] = LoadText(file);
    if (!file.namesProblem.empty()) doc["namesProblem"] = file.namesProblem;
}

// Names are held as Latin-1, and JSON text has to be UTF-8.
std::string NameOf(const BankFile& file, int preset) {
    return velmora::Latin1ToUtf8(file.bank.names[preset]);
}

// "preset 3 \"Preset4\"", as every listing names a preset.
std::string PresetText(const BankFile& file, int preset) {
    return "preset " + std::to_string(preset) + " \"" + ShownName(file.bank.names[preset]) + "\"";
}

Json PresetJson(const BankFile& file, int preset) {
    return {{"preset", preset}, {"name", NameOf(file, preset)}};
}

// The values the panel shows for a record: its own when it holds a preset, else the defaults.
std::vector<int> ShownValues(const uint8_t* record, bool& defaults) {
    // ReadShownPreset may give a value other than the stored one, which ShowPreset points out.
    // These values are for showing and comparing; BankImport, which writes a record back, uses
    // ReadPreset instead.
    defaults = StateOf(record) != RecordState::Valid;
    return defaults ? DefaultPreset() : ReadShownPreset(record);
}

void ShowPreset(const Streams& io, const BankFile& file, int preset) {
    const uint8_t* record = file.bank.Record(preset);
    bool defaults = false;
    const std::vector<int> values = ShownValues(record, defaults);
    io.out << PresetText(file, preset) << ": " << StateText(StateOf(record))
           << (defaults ? "; shown as the panel shows it, with the defaults" : "") << "\n";
    const std::vector<EntryRef>& entries = PresetEntries();
    for (size_t i = 0; i < entries.size(); ++i) {
        const EntryRef& ref = entries[i];
        io.out << "  " << ref.Name() << " " << ValueWithLabel(ref, values[i]);
        if (defaults) {
            io.out << " [default]";
        } else if (const int stored = EntryValue(record, ref); stored != values[i]) {
            io.out << " [stored " << stored << "]";
        }
        io.out << "\n";
    }
}

Json ShowPresetJson(const BankFile& file, int preset) {
    const uint8_t* record = file.bank.Record(preset);
    bool defaults = false;
    const std::vector<int> values = ShownValues(record, defaults);
    Json doc = PresetJson(file, preset);
    doc["state"] = StateText(StateOf(record));
    doc["defaults"] = defaults;
    // Both objects use the same entry names as keys, so a number and its text can be matched by
    // name.
    Json entries = Json::object(), texts = Json::object();
    const std::vector<EntryRef>& refs = PresetEntries();
    for (size_t i = 0; i < refs.size(); ++i) {
        entries[refs[i].Name()] = values[i];
        texts[refs[i].Name()] = refs[i].Table().ValueText(refs[i].entry, values[i]);
    }
    doc["entries"] = entries;
    doc["texts"] = texts;
    return doc;
}

// A record that holds a preset; otherwise the message and false.
bool IsValid(const Streams& io, const std::string& path, const velmora::PresetBank& bank,
             int preset, const char* otherwise) {
    const RecordState state = StateOf(bank.Record(preset));
    if (state == RecordState::Valid) return true;
    io.err << "velmoractl: " << path << ": preset " << preset << " \""
           << ShownName(bank.names[preset]) << "\" is " << StateText(state) << "; " << otherwise
           << "\n";
    return false;
}

// One change of the bank through the store: `make` fills the change from the bank as the store
// read it (or returns an exit status to stop). When another program changed the same record or
// name in between, it is made again from the files as they are then.
template <typename Make>
int ChangeBank(const Streams& io, const std::string& path, Make&& make) {
    velmora::BankStore store(path);
    constexpr int kAttempts = 5;
    for (int attempt = 1;; ++attempt) {
        // The store is read afresh for each attempt and the change starts empty, so nothing of a
        // refused attempt is carried over. What make keeps outside the change has to be set anew
        // on each call, as BankImport does with its name and note.
        store.Reload();
        velmora::BankStore::Change change;
        if (const int status = make(store, change); status != kExitOk) return status;
        const velmora::BankStore::Outcome done = store.Write(change);
        const bool conflict = !done.conflicts.empty() || !done.nameConflicts.empty();
        // Only a conflict without an error is tried again. Attempts 1 to 4 go round the loop; the
        // fifth goes on to the check below, where an error of 0 selects the message about another
        // program.
        if (conflict && done.error == 0 && attempt < kAttempts) continue;
        if (!done.Ok()) {
            io.err << "velmoractl: "
                   << (done.error != 0 ? done.message
                                       : path + " keeps being changed by another program")
                   << "\n";
            return kExitFile;
        }
        if (!done.warning.empty()) io.err << "velmoractl: " << done.warning << "\n";
        return kExitOk;
    }
}

}  // namespace

std::string ReadPresetText(std::istream& in) {
    // One byte past the limit is enough for the reader to refuse the text.
    constexpr size_t kMost = velmora::kPresetJsonLimit + 1;
    std::string text;
    char buffer[4096];
    // A read that meets the end of the input reports failure though it delivered bytes, so gcount
    // decides whether there is a tail to keep. With 5000 bytes and a limit above that, the first
    // read gives 4096, the second fails with 904, and the third gives none and ends the loop. The
    // min keeps the text from growing past kMost.
    while (text.size() < kMost && (in.read(buffer, static_cast<std::streamsize>(std::min(
                                                       sizeof buffer, kMost - text.size()))) ||
                                   in.gcount() > 0)) {
        text.append(buffer, static_cast<size_t>(in.gcount()));
    }
    return text;
}

std::string ResolvePreset(const std::string& word, const std::string& bank, int& preset) {
    // A word of digits is taken as a number and never looked up as a name, so a preset named "42"
    // can't be chosen by that name. A minus before digits counts too, which gives "-3" the range
    // message instead of a search for such a name.
    const bool numeric =
        !word.empty() &&
        word.find_first_not_of("0123456789", word[0] == '-' ? 1 : 0) == std::string::npos;
    if (numeric) {
        errno = 0;
        const long value = std::strtol(word.c_str(), nullptr, 10);
        if (errno == ERANGE || value < 0 || value >= velmora::kPresetCount) {
            return "a preset is 0 to 99 or a name, not \"" + word + "\"";
        }
        preset = static_cast<int>(value);
        return "";
    }
    // Only the names file is read here, so a name can be resolved without looking at the bank's
    // records.
    velmora::PresetBank names;
    const std::string namesPath = NamesPathOf(bank);
    if (velmora::LoadPresetNames(namesPath, names) != 0) {
        return "no preset is named \"" + word + "\": " + namesPath + " cannot be read";
    }
    const std::vector<int> found = velmora::PresetsNamed(names, word);
    if (found.empty()) return "no preset is named \"" + word + "\" in " + namesPath;
    if (found.size() > 1) {
        std::string which;
        // At most five numbers are listed: seven matches might read "1, 4, 9, 12, 30, ...". The
        // caller must then give a number, as picking one of them could change the wrong preset.
        for (size_t i = 0; i < found.size() && i < 5; ++i) {
            which += (i ? ", " : "") + std::to_string(found[i]);
        }
        if (found.size() > 5) which += ", ...";
        return Format("%zu presets are named \"%s\" (%s); give the number", found.size(),
                      word.c_str(), which.c_str());
    }
    preset = found[0];
    return "";
}

int BankShow(const Streams& io, const std::string& path, int preset, bool json) {
    BankFile file;
    if (!ReadForReading(io, path, file)) return kExitFile;
    // A negative preset asks for the whole bank, so the loops run from 0 to kPresetCount - 1;
    // otherwise first and last are the same and one preset is shown.
    const int first = preset >= 0 ? preset : 0;
    const int last = preset >= 0 ? preset : velmora::kPresetCount - 1;
    if (json) {
        Json presets = Json::array();
        for (int p = first; p <= last; ++p) presets.push_back(ShowPresetJson(file, p));
        Json doc = {{"file", path}};
        AddDamage(doc, file);
        doc["presets"] = presets;
        Print(io, doc);
        return kExitOk;
    }
    io.out << "bank " << path << ": " << LoadText(file) << "\n";
    for (int p = first; p <= last; ++p) ShowPreset(io, file, p);
    return kExitOk;
}

int BankExport(const Streams& io, const std::string& path, int preset) {
    BankFile file;
    if (!ReadForReading(io, path, file)) return kExitFile;
    // A record that holds no preset is refused rather than exported, since the defaults shown for
    // it are not what it stores. Only the JSON goes to stdout, so the output can be fed straight
    // to BankImport.
    if (!IsValid(io, path, file.bank, preset, "the panel shows the defaults for it")) {
        return kExitFile;
    }
    io.out << velmora::PresetToJson(preset, file.bank.names[preset], file.bank.Record(preset));
    return kExitOk;
}

int BankImport(const Streams& io, const std::string& path, int preset, bool json) {
    // The input is read once, before ChangeBank, because make may run several times and the stream
    // can't be read again. A text with an error or even one refused entry ends the import here,
    // before the store is opened, so nothing is imported in part.
    const velmora::PresetFromJson doc = velmora::PresetFromJsonText(ReadPresetText(io.in));
    if (!doc.error.empty()) {
        io.err << "velmoractl: " << doc.error << "\n";
        return kExitData;
    }
    if (!doc.refused.empty()) {
        io.err << "velmoractl: preset not imported: " << velmora::JoinBounded(doc.refused, "; ")
               << "\n";
        return kExitData;
    }
    std::string name, nameNote;  // the name the preset has afterwards, and why not the JSON's
    const int status = ChangeBank(io, path, [&](const velmora::BankStore& store, auto& change) {
        const velmora::PresetBank& bank = store.Bank();
        velmora::PresetRecord record;
        // The change starts from the record's present bytes, and WritePreset then lays the values
        // over that copy; the store's own bank is not altered.
        std::copy_n(bank.Record(preset), record.size(), record.begin());
        // Entries the JSON leaves out keep their values, or take their defaults in a record
        // that holds none (a new bank's records hold none).
        std::vector<int> values = StateOf(record.data()) == RecordState::Valid
                                      ? ReadPreset(record.data())
                                      : DefaultPreset();
        const std::vector<EntryRef>& entries = PresetEntries();
        // The values list is in PresetEntries order, so each entry of the JSON is looked up to
        // find its place in it. If an entry comes twice, the later value stays.
        for (const auto& [ref, value] : doc.values) {
            for (size_t i = 0; i < entries.size(); ++i) {
                if (entries[i] == ref) values[i] = value;
            }
        }
        WritePreset(record.data(), values);
        change.records[preset] = record;
        // Both are reset on each run, as a note from an earlier attempt may no longer be true once
        // the names were read again.
        name = bank.names[preset];
        nameNote.clear();
        // A name equal to the present one is skipped and queues no change of names. A name that is
        // refused doesn't stop the import: the record is still written, the old name stays, and
        // the note tells the user why.
        if (doc.name && *doc.name != name) {
            std::string latin1;
            const std::string problem =
                velmora::CheckNewName(bank, preset, velmora::Latin1ToUtf8(*doc.name), latin1);
            if (problem.empty()) {
                change.names[preset] = name = latin1;
            } else {
                nameNote = "the name \"" + ShownName(*doc.name) + "\" was not taken (" + problem +
                           "); preset " + std::to_string(preset) + " keeps its name \"" +
                           ShownName(name) + "\"";
            }
        }
        return kExitOk;
    });
    // The note is printed only after the write succeeded, as it speaks of an import that took
    // place.
    if (status != kExitOk) return status;
    if (!nameNote.empty()) io.err << "velmoractl: " << nameNote << "\n";
    if (json) {
        Json done = {{"file", path}, {"preset", preset}, {"name", velmora::Latin1ToUtf8(name)}};
        if (!nameNote.empty()) done["nameNotTaken"] = velmora::Latin1ToUtf8(*doc.name);
        Print(io, done);
    } else {
        io.out << "preset " << preset << " written to " << path << "\n";
    }
    return kExitOk;
}

int BankCheck(const Streams& io, const std::string& path, bool json) {
    // The file is read without ReadForReading, because here damage is the result to report and not
    // a warning beside it. An unreadable file ends with kExitFile, a bank found not whole with
    // kExitNo.
    const BankFile file = ReadBankFile(path);
    if (!file.Read()) {
        io.err << "velmoractl: " << path << ": " << LoadText(file) << "\n";
        return kExitFile;
    }
    // The tag takes four bytes, so a shorter file has none to show.
    const bool hasTag = file.bytes.size() >= 4;
    const bool tagOk = hasTag && file.StoredTag() == velmora::kBankTag;
    // The bank checksum is shown only when loading got as far as judging it, that is, when it was
    // found right or wrong. After other load results the checksum lines and keys are left out.
    const bool hasSum = file.load == velmora::kLoadOk || file.load == velmora::kLoadChecksum;
    const uint32_t recordsSum = velmora::BankChecksum(file.bank.records.data());
    Json presets = Json::array();
    std::string lines;
    int bad = 0;
    // Only records that are complete in the file are listed, so a file cut off after record 40
    // shows no made-up lines for the rest.
    for (int p = 0; p < file.wholeRecords; ++p) {
        const uint8_t* record = file.bank.Record(p);
        const RecordState state = StateOf(record);
        const bool signature =
            std::equal(velmora::kPresetSignature.begin(), velmora::kPresetSignature.end(), record);
        // Only a wrong checksum counts against the bank. A missing signature is listed for the
        // record but doesn't by itself make the bank not whole.
        if (state == RecordState::BadChecksum) ++bad;
        lines += Format("preset %2d \"%s\" checksum 0x%08X %s, signature %s\n", p,
                        ShownName(file.bank.names[p]).c_str(), velmora::StoredChecksum(record),
                        state == RecordState::BadChecksum ? "wrong" : "ok",
                        signature ? "ok" : "missing");
        Json one = PresetJson(file, p);
        one["checksum"] = Format("0x%08X", velmora::StoredChecksum(record));
        one["checksumOk"] = state != RecordState::BadChecksum;
        one["signature"] = signature;
        presets.push_back(one);
    }
    const bool missing = file.wholeRecords < velmora::kPresetCount && !file.Whole();
    // The file's own check and the records' checks must both pass. A record with a wrong checksum
    // makes the result "not whole" even when the file loaded well.
    const bool whole = file.Whole() && bad == 0;
    std::string problem = whole ? "" : LoadText(file);
    // The count is added to the load text: one bad record gives ", 1 record with a wrong
    // checksum", three give ", 3 records with a wrong checksum".
    if (bad > 0) problem += Format(", %d record%s with a wrong checksum", bad, bad == 1 ? "" : "s");
    if (json) {
        Json doc = {{"file", path},
                    {"bytes", file.bytes.size()},
                    {"expectedBytes", velmora::kBankFileSize}};
        if (hasTag) {
            doc["tag"] = Format("0x%08X", file.StoredTag());
            doc["tagOk"] = tagOk;
        }
        if (hasSum) {
            doc["checksum"] = Format("0x%08X", file.StoredChecksum());
            doc["checksumOk"] = file.Whole();
            doc["recordsSum"] = Format("0x%08X", recordsSum);
        }
        doc["presets"] = presets;
        doc["whole"] = whole;
        if (!whole) doc["problem"] = problem;
        Print(io, doc);
        return whole ? kExitOk : kExitNo;
    }
    io.out << "file " << path << ": "
           << Format("%zu bytes (a bank has %zu)", file.bytes.size(), velmora::kBankFileSize)
           << "\n";
    if (hasTag) io.out << Format("tag 0x%08X %s\n", file.StoredTag(), tagOk ? "ok" : "wrong");
    if (hasSum) {
        io.out << Format("bank checksum 0x%08X %s (records sum to 0x%08X)\n", file.StoredChecksum(),
                         file.Whole() ? "ok" : "wrong", recordsSum);
    }
    io.out << lines;
    // The first missing preset has the number of complete records, as presets count from 0: with
    // 40 complete records, 40 to 99 are missing.
    if (missing) {
        io.out << "presets " << file.wholeRecords << " to " << velmora::kPresetCount - 1
               << " are missing\n";
    }
    io.out << (whole ? "bank is whole\n" : "bank is not whole: " + problem + "\n");
    return whole ? kExitOk : kExitNo;
}

int BankDiff(const Streams& io, const std::string& path, int first, int second, bool json) {
    BankFile file;
    if (!ReadForReading(io, path, file)) return kExitFile;
    const uint8_t* a = file.bank.Record(first);
    const uint8_t* b = file.bank.Record(second);
    // The state is compared apart from the values, since a record without a preset is shown with
    // the defaults. Against a valid preset that holds just those defaults no value differs, yet
    // the two are not the same.
    const bool stateDiffers = StateOf(a) != StateOf(b);
    bool defaultsA = false, defaultsB = false;
    const std::vector<int> valuesA = ShownValues(a, defaultsA);
    const std::vector<int> valuesB = ShownValues(b, defaultsB);
    Json differences = Json::array();
    std::string lines;
    const std::vector<EntryRef>& refs = PresetEntries();
    for (size_t i = 0; i < refs.size(); ++i) {
        const EntryRef& ref = refs[i];
        const int va = valuesA[i], vb = valuesB[i];
        // The shown values are compared, not the stored bytes, so two bytes that are shown as the
        // same value make no difference here.
        if (va == vb) continue;
        lines +=
            ref.Name() + " " + ValueWithLabel(ref, va) + " | " + ValueWithLabel(ref, vb) + "\n";
        differences.push_back(
            {{"entry", ref.Name()},
             {"values", {va, vb}},
             {"texts",
              {ref.Table().ValueText(ref.entry, va), ref.Table().ValueText(ref.entry, vb)}}});
    }
    // The exit status follows this in both output forms: kExitOk when the two are the same and
    // kExitNo when they differ, so a script needn't read the text.
    const bool same = !stateDiffers && differences.empty();
    if (json) {
        Json presets = Json::array();
        for (const int p : {first, second}) {
            Json one = PresetJson(file, p);
            one["state"] = StateText(StateOf(file.bank.Record(p)));
            one["defaults"] = p == first ? defaultsA : defaultsB;
            presets.push_back(one);
        }
        Json doc = {{"file", path}};
        AddDamage(doc, file);
        doc["presets"] = presets;
        doc["same"] = same;
        doc["differences"] = differences;
        Print(io, doc);
        return same ? kExitOk : kExitNo;
    }
    io.out << PresetText(file, first) << " | " << PresetText(file, second) << "\n";
    if (stateDiffers) {
        io.out << "state " << StateText(StateOf(a)) << (defaultsA ? " (defaults shown)" : "")
               << " | " << StateText(StateOf(b)) << (defaultsB ? " (defaults shown)" : "") << "\n";
    }
    io.out << lines;
    return same ? kExitOk : kExitNo;
}

int BankRename(const Streams& io, const std::string& path, int preset, const std::string& name,
               bool json) {
    std::string latin1;
    // The name is first checked by itself, so one that can't be used is refused before any file is
    // opened.
    if (const std::string problem = velmora::CheckPresetName(name, latin1); !problem.empty()) {
        io.err << "velmoractl: " << problem << "\n";
        return kExitUsage;
    }
    const int status = ChangeBank(io, path, [&](const velmora::BankStore& store, auto& change) {
        // This check needs the bank, and it sits inside the change so that each attempt judges the
        // name against the names just read. A refusal returns a status other than kExitOk, which
        // makes ChangeBank stop before writing.
        const std::string problem = velmora::CheckNewName(store.Bank(), preset, name, latin1);
        if (!problem.empty()) {
            io.err << "velmoractl: " << problem << "\n";
            return kExitUsage;
        }
        change.names[preset] = latin1;
        return kExitOk;
    });
    if (status != kExitOk) return status;
    // The change holds a name and no record, so the output gives the path of the names file and
    // not that of the bank.
    const std::string namesPath = NamesPathOf(path);
    if (json) {
        Print(io, {{"file", namesPath}, {"preset", preset}, {"name", name}});
    } else {
        io.out << "preset " << preset << " named \"" << name << "\" in " << namesPath << "\n";
    }
    return kExitOk;
}

int BankCopy(const Streams& io, const std::string& path, int from, int to, bool json) {
    const int status = ChangeBank(io, path, [&](const velmora::BankStore& store, auto& change) {
        // The source is checked on each attempt, as another program may have changed it since the
        // last one. The target isn't checked: whatever it holds is replaced.
        if (!IsValid(io, path, store.Bank(), from, "nothing to copy")) return kExitFile;
        velmora::PresetRecord record;
        std::copy_n(store.Bank().Record(from), record.size(), record.begin());
        // Only the record is put into the change, so the target preset keeps its own name.
        change.records[to] = record;
        return kExitOk;
    });
    if (status != kExitOk) return status;
    if (json) {
        Print(io, {{"file", path}, {"from", from}, {"to", to}});
    } else {
        io.out << "preset " << from << " copied to preset " << to << " in " << path << "\n";
    }
    return kExitOk;
}

}  // namespace ctl
