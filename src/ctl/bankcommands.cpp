// The bank commands: show, export, import, check and diff of a preset.dat.
#include <nlohmann/json.hpp>
#include <ostream>

#include "core/format.h"
#include "core/safefile.h"
#include "ctl/bankfile.h"
#include "ctl/commands.h"

namespace ctl {
namespace {

using velmora::Format;

// The bank when it is whole; otherwise the message and false. A cut bank or one with a wrong tag
// or checksum is the panel's defaults, so no record of it is shown as a preset.
bool ReadWhole(const Streams& io, const std::string& path, BankFile& file) {
    file = ReadBankFile(path);
    if (file.Whole()) return true;
    io.err << "velmoractl: " << path << ": " << LoadText(file) << "\n";
    return false;
}

void ShowPreset(const Streams& io, const BankFile& file, int preset) {
    const uint8_t* record = file.bank.Record(preset);
    io.out << "preset " << preset << " \"" << Latin1ToUtf8(file.bank.names[preset])
           << "\": " << StateText(StateOf(record)) << "\n";
    for (const EntryRef& ref : PresetEntries()) {
        io.out << "  " << ref.Name() << " " << ValueWithLabel(ref, EntryValue(record, ref)) << "\n";
    }
}

}  // namespace

int BankShow(const Streams& io, const std::string& path, int preset) {
    BankFile file;
    if (!ReadWhole(io, path, file)) return kExitFile;
    io.out << "bank " << path << ": " << LoadText(file) << "\n";
    if (preset >= 0) {
        ShowPreset(io, file, preset);
        return kExitOk;
    }
    for (int p = 0; p < velmora::kPresetCount; ++p) ShowPreset(io, file, p);
    return kExitOk;
}

int BankExport(const Streams& io, const std::string& path, int preset) {
    BankFile file;
    if (!ReadWhole(io, path, file)) return kExitFile;
    const uint8_t* record = file.bank.Record(preset);
    const RecordState state = StateOf(record);
    if (state != RecordState::Valid) {
        io.err << "velmoractl: " << path << ": preset " << preset << " is " << StateText(state)
               << "; the panel shows the defaults for it\n";
        return kExitFile;
    }
    nlohmann::ordered_json entries = nlohmann::ordered_json::object();
    for (const EntryRef& ref : PresetEntries()) entries[ref.Name()] = EntryValue(record, ref);
    nlohmann::ordered_json doc = {
        {"preset", preset}, {"name", Latin1ToUtf8(file.bank.names[preset])}, {"entries", entries}};
    io.out << doc.dump(2) << "\n";
    return kExitOk;
}

int BankImport(const Streams& io, const std::string& path, int preset) {
    // Read, change one record and write under the lock, so that an import into another record
    // running at the same time, or the panel's Save, is not undone.
    const velmora::FileLock lock = velmora::LockFile(path);
    if (!lock.Held()) {
        io.err << "velmoractl: " << lock.Message() << "\n";
        return kExitFile;
    }
    BankFile file = ReadBankFile(path);
    if (!file.Whole()) {
        // Writing would replace what cannot be read back; the user decides with `bank check`.
        io.err << "velmoractl: " << path << ": " << LoadText(file)
               << "; not changing a bank that is not whole (see velmoractl bank check)\n";
        return kExitFile;
    }
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(io.in);
    } catch (const nlohmann::json::exception& e) {
        io.err << "velmoractl: the preset is not JSON: " << e.what() << "\n";
        return kExitData;
    }
    if (!doc.is_object() || !doc.contains("entries") || !doc["entries"].is_object()) {
        io.err << "velmoractl: the preset has no \"entries\" object\n";
        return kExitData;
    }
    const uint8_t* old = file.bank.Record(preset);
    // Entries the JSON leaves out keep their values, or take their defaults in a record that
    // holds none.
    std::vector<int> values =
        StateOf(old) == RecordState::Valid ? ReadPreset(old) : DefaultPreset();
    const std::vector<EntryRef>& entries = PresetEntries();
    for (const auto& [name, value] : doc["entries"].items()) {
        const std::optional<EntryRef> ref = FindEntry(name);
        if (!ref) {
            io.err << "velmoractl: unknown entry \"" << name << "\"\n";
            return kExitData;
        }
        if (!ref->InPresets()) {
            io.err << "velmoractl: " << name << " is not kept in presets\n";
            return kExitData;
        }
        if (!value.is_number_integer()) {
            io.err << "velmoractl: " << name << ": " << value.dump() << " is not a whole number\n";
            return kExitData;
        }
        const std::string error = RangeError(*ref, value.get<long long>());
        if (!error.empty()) {
            io.err << "velmoractl: " << error << "\n";
            return kExitData;
        }
        for (size_t i = 0; i < entries.size(); ++i) {
            if (entries[i] == *ref) values[i] = value.get<int>();
        }
    }
    velmora::PresetRecord record;
    std::copy_n(old, record.size(), record.begin());
    WritePreset(record.data(), values);
    const velmora::WriteResult written =
        velmora::WriteFileSafely(path, WithRecord(file, preset, record.data()));
    if (!written.Ok()) {
        io.err << "velmoractl: " << written.message << "\n";
        return kExitFile;
    }
    io.out << "preset " << preset << " written to " << path << "\n";
    return kExitOk;
}

int BankCheck(const Streams& io, const std::string& path) {
    const BankFile file = ReadBankFile(path);
    if (!file.Read()) {
        io.err << "velmoractl: " << path << ": " << LoadText(file) << "\n";
        return kExitFile;
    }
    io.out << "file " << path << ": "
           << Format("%zu bytes (a bank has %zu)", file.bytes.size(), velmora::kBankFileSize)
           << "\n";
    if (file.bytes.size() >= 4) {
        io.out << Format("tag 0x%08X %s\n", file.StoredTag(),
                         file.StoredTag() == velmora::kBankTag ? "ok" : "wrong");
    }
    bool whole = file.Whole();
    if (file.load == velmora::kLoadOk || file.load == velmora::kLoadChecksum) {
        io.out << Format("bank checksum 0x%08X %s (records sum to 0x%08X)\n", file.StoredChecksum(),
                         whole ? "ok" : "wrong", velmora::BankChecksum(file.bank.records.data()));
    }
    int bad = 0;
    for (int p = 0; p < file.wholeRecords; ++p) {
        const uint8_t* record = file.bank.Record(p);
        const RecordState state = StateOf(record);
        if (state == RecordState::BadChecksum) ++bad;
        io.out << Format(
            "preset %2d checksum 0x%08X %s, signature %s\n", p, velmora::StoredChecksum(record),
            state == RecordState::BadChecksum ? "wrong" : "ok",
            std::equal(velmora::kPresetSignature.begin(), velmora::kPresetSignature.end(), record)
                ? "ok"
                : "missing");
    }
    if (file.wholeRecords < velmora::kPresetCount && file.load != velmora::kLoadOk) {
        io.out << "presets " << file.wholeRecords << " to " << velmora::kPresetCount - 1
               << " are missing\n";
    }
    if (bad > 0) whole = false;
    if (whole) {
        io.out << "bank is whole\n";
        return kExitOk;
    }
    io.out << "bank is not whole: " << LoadText(file);
    if (bad > 0)
        io.out << ", " << bad << " record" << (bad == 1 ? "" : "s") << " with a wrong checksum";
    io.out << "\n";
    return kExitNo;
}

int BankDiff(const Streams& io, const std::string& path, int first, int second) {
    BankFile file;
    if (!ReadWhole(io, path, file)) return kExitFile;
    const uint8_t* a = file.bank.Record(first);
    const uint8_t* b = file.bank.Record(second);
    int differences = 0;
    if (StateOf(a) != StateOf(b)) {
        io.out << "state " << StateText(StateOf(a)) << " | " << StateText(StateOf(b)) << "\n";
        ++differences;
    }
    for (const EntryRef& ref : PresetEntries()) {
        const int va = EntryValue(a, ref), vb = EntryValue(b, ref);
        if (va == vb) continue;
        io.out << ref.Name() << " " << ValueWithLabel(ref, va) << " | " << ValueWithLabel(ref, vb)
               << "\n";
        ++differences;
    }
    return differences == 0 ? kExitOk : kExitNo;
}

}  // namespace ctl
