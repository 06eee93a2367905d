/*
 * Loads a preset bank through the bank store and serves the result to the commands as a snapshot
 * in memory. ReadBankFile gathers the raw bytes, the decoded bank and the load result. LoadText
 * turns that result into words, and RecordToApply uses both to refuse a record that must not be
 * sent. WithRecord builds the new file image in memory and leaves writing it to its caller.
 */
#include "ctl/bankfile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ostream>

#include "core/format.h"
#include "core/safefile.h"
#include "ctl/presetentries.h"

namespace ctl {
namespace {

// Bytes 78 56 34 12 give 0x12345678. The size check keeps a short file from being read past its
// end and yields 0 instead.
uint32_t LittleEndianAt(const std::vector<uint8_t>& bytes, size_t offset) {
    if (bytes.size() < offset + 4) return 0;
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | bytes[offset + static_cast<size_t>(i)];
    return v;
}

constexpr size_t kChecksumAt = 4 + velmora::kBankBytes;

}  // namespace

uint32_t BankFile::StoredTag() const {
    return LittleEndianAt(bytes, 0);
}

uint32_t BankFile::StoredChecksum() const {
    return LittleEndianAt(bytes, kChecksumAt);
}

BankFile ReadBankFile(const std::string& path) {
    BankFile file;
    file.path = path;
    velmora::BankStore store(path);
    store.Reload();
    file.bank = store.Bank();
    file.bytes = store.BankBytes();
    file.load = store.LoadResult();
    file.openError = store.BankError();
    file.reason = store.BankReason();
    file.namesProblem = store.NamesProblem();
    // A short file is excluded because size() - 4 is unsigned and would wrap below four bytes. The
    // cap keeps a tail after the records from counting as further presets.
    if (file.load != velmora::kLoadShort && file.load != velmora::kLoadBadTag && file.Read()) {
        file.wholeRecords =
            static_cast<int>(std::min((file.bytes.size() - 4) / velmora::kPresetRecordSize,
                                      static_cast<size_t>(velmora::kPresetCount)));
    }
    return file;
}

std::string LoadText(const BankFile& file) {
    switch (file.load) {
        case velmora::kLoadOk:
            return "ok";
        case velmora::kLoadNoFile:
        case velmora::kLoadUnreadable:
            // The store's reason goes first, since errno text is the fallback when no reason was
            // given.
            return "cannot be read: " +
                   (file.reason.empty() ? std::string(std::strerror(file.openError)) : file.reason);
        case velmora::kLoadShort:
            return velmora::Format("too short for its tag (%zu bytes)", file.bytes.size());
        case velmora::kLoadBadTag:
            return velmora::Format("wrong tag 0x%08X (a bank starts with 0x%08X)", file.StoredTag(),
                                   velmora::kBankTag);
        case velmora::kLoadTruncated:
        case velmora::kLoadNoChecksum:
            return velmora::Format("cut: %zu of %zu bytes", file.bytes.size(),
                                   velmora::kBankFileSize);
        case velmora::kLoadChecksum:
            return velmora::Format("wrong bank checksum 0x%08X, the records sum to 0x%08X",
                                   file.StoredChecksum(),
                                   velmora::BankChecksum(file.bank.records.data()));
    }
    return "unknown";
}

std::string ShownName(const std::string& latin1) {
    std::string shown;
    for (const char c : latin1) {
        const auto b = static_cast<unsigned char>(c);
        // Bytes 0x80 to 0x9F are control codes in ISO 8859-1 too, so 0x9B becomes "\x9B", while
        // 0xE9 passes on as UTF-8.
        if (b < 0x20 || b == 0x7F || (b >= 0x80 && b < 0xA0)) {
            shown += velmora::Format("\\x%02X", b);
        } else if (c == '\\') {
            shown += "\\\\";
        } else {
            shown += velmora::Latin1ToUtf8(std::string_view(&c, 1));
        }
    }
    return shown;
}

std::vector<uint8_t> WithRecord(const BankFile& file, int index, const uint8_t* record) {
    std::vector<uint8_t> bytes = file.bytes;
    const size_t at = 4 + static_cast<size_t>(index) * velmora::kPresetRecordSize;
    std::copy_n(record, velmora::kPresetRecordSize, bytes.begin() + static_cast<long>(at));
    // The sum is taken after the record is in place and stored low byte first, as LittleEndianAt
    // reads it: 0x11223344 becomes 44 33 22 11.
    const uint32_t sum = velmora::BankChecksum(bytes.data() + 4);
    for (size_t i = 0; i < 4; ++i) bytes[kChecksumAt + i] = static_cast<uint8_t>(sum >> (8 * i));
    return bytes;
}

const uint8_t* RecordToApply(const BankFile& file, int preset, std::ostream& err) {
    if (!file.Whole()) {
        err << "velmoractl: " << file.path << ": " << LoadText(file) << "\n";
        return nullptr;
    }
    const uint8_t* record = file.bank.Record(preset);
    if (StateOf(record) != RecordState::Valid) {
        err << "velmoractl: " << file.path << ": preset " << preset << " is "
            << StateText(StateOf(record)) << "; nothing to apply\n";
        return nullptr;
    }
    return record;
}

}  // namespace ctl
