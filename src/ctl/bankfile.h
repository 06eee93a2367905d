// A preset bank file as read from disk: its bytes as they are, what decoding them gave, and the
// names from presetname.txt beside it.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "core/bankstore.h"
#include "core/presetbank.h"
#include "core/presetnames.h"

namespace ctl {

struct BankFile {
    std::string path;
    std::vector<uint8_t> bytes;
    int load = velmora::kLoadNoFile;  // DecodeBankFile's result, kLoadNoFile or kLoadUnreadable
    int openError = 0;                // errno when the file could not be read
    std::string reason;               // why it could not be read: "is a folder", ...
    std::string namesProblem;         // why the names file could not be read; "" when it was
    velmora::PresetBank bank;
    int wholeRecords = 0;  // records that arrived complete

    bool Whole() const { return load == velmora::kLoadOk; }
    bool Read() const { return load != velmora::kLoadNoFile && load != velmora::kLoadUnreadable; }
    uint32_t StoredTag() const;       // 0 for a file shorter than the tag
    uint32_t StoredChecksum() const;  // 0 for a file without it
};

// Reads the bank and its names as the bank store does: a folder, FIFO, device or oversize file
// gives kLoadUnreadable and its reason, never an exception or a wait.
BankFile ReadBankFile(const std::string& path);
// "ok", "cut: ..." and so on, for messages.
std::string LoadText(const BankFile& file);
using velmora::NamesPathOf;

// A name for plain output: UTF-8, with control characters and backslashes written as "\xHH"
// and "\\", so that a name cannot move the cursor or recolour the terminal.
std::string ShownName(const std::string& latin1);

// Preset `preset`'s record when it can be sent to the processor: the bank is whole and the record
// validates. Otherwise null, and why is said on `err`.
const uint8_t* RecordToApply(const BankFile& file, int preset, std::ostream& err);

// The file's bytes with one record replaced and the bank checksum brought up to date; every other
// byte, a tail past the checksum included, stays as it is. Only for a whole bank.
std::vector<uint8_t> WithRecord(const BankFile& file, int index, const uint8_t* record);

// Names are ISO 8859-1; JSON and terminals want UTF-8.
using velmora::Latin1ToUtf8;

}  // namespace ctl
