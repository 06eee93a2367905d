// The text of the file that keeps a bank folder's unsaved edits outside the bank (so that a kill or
// the session's end does not lose them): a first line that says what it is, the folder it belongs
// to (percent-encoded UTF-8), the preset and the pages' record in hex, and a name still to be saved
// where there is one (a reader that knows only the first four lines takes the values).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/presetrecord.h"

namespace velmora {

// A few hundred bytes are written; anything much larger is not such a file.
inline constexpr size_t kKeptEditsLimit = 4096;

struct KeptEdits {
    int preset = 0;
    PresetRecord record{};
    // A name still to be saved with the values (an imported preset's), Latin-1.
    std::optional<std::string> name;
};

std::string KeptEditsText(std::string_view folder, const KeptEdits& kept);

// What a file's text holds for the bank in `folder`; nothing when it is not one of these files, is
// damaged, or belongs to another folder (two folders may share a file name's hash).
std::optional<KeptEdits> ParseKeptEdits(std::string_view text, std::string_view folder);

}  // namespace velmora
