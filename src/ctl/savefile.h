// Writing a file so that a reader sees either the old or the new contents, never a part.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ctl {

// Writes `bytes` to a temporary file beside `path` (mkstemp), syncs it, gives it the mode of the
// file it replaces and renames it over `path`. Only when the folder takes no new file (EACCES or
// EPERM creating the temporary) it writes `path` in place, checking every write and the final
// fsync. Returns "" on success, otherwise what failed; on failure `path` is untouched unless the
// in-place write itself failed part way.
std::string WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace ctl
