/*
 * Turns a preset's unsaved edits into lines of text and back. KeptEditsText writes four fixed
 * lines and a fifth when there is a name; ParseKeptEdits expects the same order and gives nothing
 * if one of the four is wrong. Folder and name are percent-encoded, which keeps line feeds out of
 * them, so the text can be split at line feeds.
 */
#include "core/keptedits.h"

#include <algorithm>

#include "core/presetbank.h"

namespace velmora {
namespace {

constexpr std::string_view kMagic = "velmora unsaved preset 1";
constexpr char kHex[] = "0123456789abcdef";
constexpr char kUpperHex[] = "0123456789ABCDEF";

bool Unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~' || c == '/';
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string PercentEncoded(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (Unreserved(b)) {
            out += c;
        } else {
            out += '%';
            out += kUpperHex[b >> 4];
            out += kUpperHex[b & 15];
        }
    }
    return out;
}

std::optional<std::string> PercentDecoded(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must lie inside the text: "%4" has size 2, so at i = 0 it is refused.
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = HexDigit(text[i + 1]), low = HexDigit(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high << 4 | low);
        i += 2;
    }
    return out;
}

// The value of line `line` when it is `key`, a space and the value.
std::optional<std::string_view> Field(std::string_view line, std::string_view key) {
    // The size test comes first because the character after the key is read too. "preset 5" gives
    // "5", "presets 5" gives nothing, and a key with only its space gives an empty value.
    if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != ' ') {
        return std::nullopt;
    }
    return line.substr(key.size() + 1);
}

}  // namespace

std::string KeptEditsText(std::string_view folder, const KeptEdits& kept) {
    std::string text(kMagic);
    text += "\nfolder " + PercentEncoded(folder);
    text += "\npreset " + std::to_string(kept.preset);
    text += "\nrecord ";
    for (const uint8_t b : kept.record) {
        text += kHex[b >> 4];
        text += kHex[b & 15];
    }
    text += "\n";
    if (kept.name) text += "name " + PercentEncoded(*kept.name) + "\n";
    return text;
}

std::optional<KeptEdits> ParseKeptEdits(std::string_view text, std::string_view folder) {
    if (text.size() > kKeptEditsLimit) return std::nullopt;
    std::string_view lines[4];
    for (std::string_view& line : lines) {
        // Each of the four lines must end in a line feed, so a text cut off inside the record is
        // refused.
        const size_t end = text.find('\n');
        if (end == std::string_view::npos) return std::nullopt;
        line = text.substr(0, end);
        text.remove_prefix(end + 1);
    }
    if (lines[0] != kMagic) return std::nullopt;
    const auto encodedFolder = Field(lines[1], "folder");
    const auto preset = Field(lines[2], "preset");
    const auto record = Field(lines[3], "record");
    if (!encodedFolder || !preset || !record) return std::nullopt;
    // A failed decoding is an empty optional, which never equals the wrapped folder, so bad
    // encoding is refused by the same test.
    if (PercentDecoded(*encodedFolder) != std::optional<std::string>(folder)) return std::nullopt;
    KeptEdits kept;
    // One or two digits and nothing else, so stoi can neither throw nor overflow and no sign gets
    // through; "07" is read as 7.
    if (preset->empty() || preset->size() > 2 ||
        preset->find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    kept.preset = std::stoi(std::string(*preset));
    // Two hex digits stand for each byte. The length has to be checked before the loop, which
    // indexes the digits without a check of its own.
    if (kept.preset >= kPresetCount || record->size() != 2 * kept.record.size())
        return std::nullopt;
    for (size_t i = 0; i < kept.record.size(); ++i) {
        const int high = HexDigit((*record)[2 * i]), low = HexDigit((*record)[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        kept.record[i] = static_cast<uint8_t>(high << 4 | low);
    }
    // A name the names file could not hold is left out; the values stand.
    const size_t end = text.find('\n');
    // The text now starts after the fourth line. A name without its line feed may be cut short and
    // is ignored.
    if (const auto name = Field(text.substr(0, end), "name");
        name && end != std::string_view::npos) {
        const std::optional<std::string> latin1 = PercentDecoded(*name);
        const bool wordOfName = latin1 && !latin1->empty() && latin1->size() <= kNameLength &&
                                std::none_of(latin1->begin(), latin1->end(), [](char c) {
                                    const auto b = static_cast<unsigned char>(c);
                                    // Spaces and control characters are out, with Latin-1's second
                                    // control range 0x80 to 0x9F. The test needs the unsigned
                                    // byte, as a plain char may be negative there.
                                    return b <= 0x20 || b == 0x7F || (b >= 0x80 && b < 0xA0);
                                });
        if (wordOfName) kept.name = *latin1;
    }
    return kept;
}

}  // namespace velmora
