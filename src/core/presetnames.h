// Preset names as users give them, and presetname.txt written with one name changed. The names
// file holds one byte per character, read as ISO 8859-1 (Latin-1), and separates names by white
// space; programs and terminals speak UTF-8.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/presetbank.h"

namespace velmora {

std::string Latin1ToUtf8(std::string_view latin1);

// "" and the name as the names file holds it (Latin-1), or what keeps the file from holding it:
// not UTF-8, a character beyond U+00FF, white space or a control character, empty, longer than
// 32 characters.
std::string CheckPresetName(std::string_view utf8, std::string& latin1);

// Why `utf8` cannot become the name of preset `index` in `bank`, or "" and its Latin-1 bytes: what
// CheckPresetName refuses, a number (velmoractl takes a word of digits as a preset's number, so
// the name could never be used), or a name another preset has (a name must say one preset).
std::string CheckNewName(const PresetBank& bank, int index, std::string_view utf8,
                         std::string& latin1);

// The presets whose name is `utf8`, lowest first.
std::vector<int> PresetsNamed(const PresetBank& bank, std::string_view utf8);

// The bytes of a names file with the name of preset `index` replaced by `latin1` (already
// checked). The name is the word the reader takes for that preset; every byte around it stays.
// A file with fewer than 100 names gets a line for each missing one, "Preset<n+1>" (the installed
// file's names), in the file's own line ending: the reader would otherwise repeat the last name
// for every preset after it.
std::string RenamedNamesFile(std::string_view file, int index, std::string_view latin1);

// Renames preset `index` in the names file at `path` (created when missing) through the safe
// writer, under the file's lock. "" on success, else what failed; the file is then unchanged.
// It checks no other preset's name: a writer that knows the bank renames through BankStore.
std::string WritePresetName(const std::string& path, int index, std::string_view latin1);

}  // namespace velmora
