/*
 * Converts preset names between the UTF-8 of callers and the Latin-1 of the bank, and replaces one
 * name in the names file. CheckPresetName holds the rules for characters and length, CheckNewName
 * adds those that depend on the other presets, and WritePresetName applies only the first set
 * before it edits the file. Problems come back as text, and an empty string means success. A
 * name's place among the file's words decides its preset, so an edit must keep the word count
 * before it intact.
 */
#include "core/presetnames.h"

#include <cerrno>
#include <cstdint>

#include "core/format.h"
#include "core/safefile.h"

namespace velmora {
namespace {

// The separators of the names file's reader.
bool IsSpace(unsigned char c) {
    // 0xA0 is not in this set, so a no-break space counts as part of a name.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The next code point of `text` at `pos`, moving `pos` past it; -1 for bytes that are not UTF-8.
long NextCodePoint(std::string_view text, size_t& pos) {
    // Needs `pos` to be inside the text; the callers' loop condition sees to that.
    const auto lead = static_cast<unsigned char>(text[pos++]);
    if (lead < 0x80) return lead;
    int more = 0;
    long cp = 0;
    // The high bits of the lead byte tell how many bytes follow: 0xC3 announces one and
    // contributes 3.
    if ((lead & 0xE0) == 0xC0) {
        more = 1, cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        more = 2, cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        more = 3, cp = lead & 0x07;
    } else {
        return -1;
    }
    for (int i = 0; i < more; ++i) {
        if (pos >= text.size()) return -1;
        const auto next = static_cast<unsigned char>(text[pos]);
        if ((next & 0xC0) != 0x80) return -1;
        // Each following byte adds six bits: C3 A9 gives 3 << 6 | 0x29, which is 0xE9.
        cp = cp << 6 | (next & 0x3F);
        ++pos;
    }
    constexpr long kShortest[] = {0, 0x80, 0x800, 0x10000};
    // Refuses a code point written with more bytes than it needs (C0 80 would decode to 0, below
    // 0x80), surrogates, and values past the Unicode range.
    if (cp < kShortest[more] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
    return cp;
}

}  // namespace

std::string Latin1ToUtf8(std::string_view latin1) {
    std::string out;
    for (const char c : latin1) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out.push_back(c);
        } else {
            // The reverse split: 0xE9 becomes C3 A9.
            out.push_back(static_cast<char>(0xC0 | b >> 6));
            out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
        }
    }
    return out;
}

// Use `latin1` only when the result is empty; after a refused character it can still hold those
// before it.
std::string CheckPresetName(std::string_view utf8, std::string& latin1) {
    latin1.clear();
    size_t pos = 0;
    while (pos < utf8.size()) {
        const size_t at = pos;
        const long cp = NextCodePoint(utf8, pos);
        if (cp < 0) return "the name is not UTF-8 text";
        const std::string shown(utf8.substr(at, pos - at));
        if (cp > 0xFF) {
            return Format(
                "\"%s\" (U+%04lX) cannot be kept: the names file holds only Latin-1 "
                "characters (up to U+00FF)",
                shown.c_str(), cp);
        }
        // Tested before the control characters, because tab and newline are also below 0x20 and
        // would get the less helpful message.
        if (IsSpace(static_cast<unsigned char>(cp))) {
            return "a name cannot hold spaces or other white space: the names file separates "
                   "names by it";
        }
        if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) {
            return Format("a name cannot hold control characters (U+%04lX)", cp);
        }
        latin1.push_back(static_cast<char>(cp));
    }
    if (latin1.empty()) return "a name needs at least one character";
    // Counts Latin-1 bytes, one per character, so 32 accented letters pass although they take 64
    // bytes of UTF-8.
    if (latin1.size() > kNameLength) {
        const std::string problem = Format("a name has at most %zu characters; this one has %zu",
                                           kNameLength, latin1.size());
        latin1.clear();
        return problem;
    }
    return "";
}

std::string CheckNewName(const PresetBank& bank, int index, std::string_view utf8,
                         std::string& latin1) {
    if (std::string problem = CheckPresetName(utf8, latin1); !problem.empty()) return problem;
    // Refuses "12" and "-5" but lets "-" and "5a" through. Reading the first character is fine, as
    // CheckPresetName has refused an empty name.
    const size_t digitsFrom = latin1[0] == '-' ? 1 : 0;
    if (latin1.size() > digitsFrom &&
        latin1.find_first_not_of("0123456789", digitsFrom) == std::string::npos) {
        const std::string shown(utf8);
        latin1.clear();
        return "\"" + shown + "\" is a number, which names a preset by its place; a name needs " +
               "something else";
    }
    for (int other = 0; other < kPresetCount; ++other) {
        // Skipping the preset itself lets it be given the name it already has.
        if (other != index && bank.names[other] == latin1) {
            const std::string shown(utf8);
            latin1.clear();
            return Format("preset %d is already named \"%s\"", other, shown.c_str());
        }
    }
    return "";
}

std::vector<int> PresetsNamed(const PresetBank& bank, std::string_view utf8) {
    std::vector<int> found;
    for (int i = 0; i < kPresetCount; ++i) {
        // Unnamed presets never match, so an empty `utf8` finds nothing.
        if (!bank.names[i].empty() && Latin1ToUtf8(bank.names[i]) == utf8) found.push_back(i);
    }
    return found;
}

std::string RenamedNamesFile(std::string_view file, int index, std::string_view latin1) {
    // The words the reader takes, one per preset, as far as there are any.
    std::string out;
    // `copied` marks how far the file is already accounted for in `out`; it stays 0 when the words
    // end before `index`, and the whole file is then kept.
    size_t pos = 0, copied = 0;
    int words = 0;
    while (words < kPresetCount) {
        while (pos < file.size() && IsSpace(static_cast<unsigned char>(file[pos]))) ++pos;
        if (pos == file.size()) break;
        const size_t start = pos;
        while (pos < file.size() && !IsSpace(static_cast<unsigned char>(file[pos]))) ++pos;
        if (words == index) {
            // With "a b c", index 1 and the name "x", this adds "a " and "x", and the append after
            // the loop adds " c", so the spacing survives.
            out.append(file.substr(0, start));
            out.append(latin1);
            copied = pos;
        }
        ++words;
    }
    out.append(file.substr(copied));
    if (words == kPresetCount) return out;
    // Too few names: the reader would repeat the last one for the rest, so each missing name is
    // added on a line of its own.
    const std::string_view eol = file.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
    // Without a line end here, the first added name would run into the file's last word.
    if (!out.empty() && out.back() != '\n') out.append(eol);
    // For a file of two names and index 3, this adds "Preset3", the new name, then "Preset5" and
    // so on up to "Preset100".
    for (int n = words; n < kPresetCount; ++n) {
        if (n == index) {
            out.append(latin1);
        } else {
            out.append("Preset" + std::to_string(n + 1));
        }
        out.append(eol);
    }
    return out;
}

std::string WritePresetName(const std::string& path, int index, std::string_view latin1) {
    if (index < 0 || index >= kPresetCount) return Format("no preset %d (0 to 99)", index);
    std::string problem;
    std::string checked;
    // A space inside the name would make two words of it and shift the names after it by one
    // preset.
    if (!(problem = CheckPresetName(Latin1ToUtf8(latin1), checked)).empty()) return problem;
    // Taken before the read and kept until the function returns, so the read, the edit and the
    // write all happen under one lock.
    const FileLock lock = LockFile(path);
    if (!lock.Held()) return lock.Message();
    const ReadResult read = ReadFileGuarded(path, kNamesReadLimit);
    std::string old;
    if (read.Ok()) {
        old.assign(read.bytes.begin(), read.bytes.end());
    } else if (read.error != ENOENT) {
        // An absent file counts as empty and gets a full set of names. Other read errors stop
        // here, so that a file whose contents are unknown is not replaced.
        return path + ": " + read.reason + "; the names were not changed";
    }
    const std::string renamed = RenamedNamesFile(old, index, checked);
    const WriteResult written =
        WriteFileSafely(path, std::vector<uint8_t>(renamed.begin(), renamed.end()));
    return written.Ok() ? "" : written.message;
}

}  // namespace velmora
