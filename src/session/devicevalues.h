// The values no preset keeps (the equaliser and the canceller), kept per processor in the state
// folder, so that a start, a replug or a second processor gets back what the user set on it and
// the first whole state sent to it holds them, not the pages' defaults. One small text file per
// processor: a first line that says what it is, the processor's identity, then one entry a line
// as velmoractl names it, with the value a user gives.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/latestwriter.h"
#include "core/presetentries.h"
#include "core/pushes.h"

namespace velmora {

// Far more than the few hundred bytes written; anything larger is not such a file.
inline constexpr size_t kDeviceValuesLimit = 16 * 1024;

using EntryValues = std::vector<std::pair<EntryRef, int>>;

// The entries kept: every entry of the pages no preset keeps, but the one-shot requests (the
// equaliser's store toggle, the canceller's clean request), which act when they change.
const std::vector<EntryRef>& DeviceEntries();
EntryValues DeviceValuesOf(const PanelState& state);

std::string DeviceValuesText(std::string_view identity, const EntryValues& values);
// The values a file's text holds for `identity`: unknown entries and values out of their limits
// are left out; nothing when it is not such a file or is another processor's.
std::optional<EntryValues> ParseDeviceValues(std::string_view text, std::string_view identity);

class DeviceValues {
  public:
    // Files in `folder` (made when first written).
    explicit DeviceValues(std::string folder);
    ~DeviceValues();

    // The file of a processor: its identity with every byte but letters, digits, '-' and '_'
    // written as %XX.
    std::string PathOf(std::string_view identity) const;
    std::optional<EntryValues> Read(std::string_view identity) const;
    // The identity whose values were kept last, and the values; nothing when none were.
    std::optional<std::pair<std::string, EntryValues>> ReadLatest() const;
    // Has the values written when they differ from what was last written for `identity`; the
    // write runs on a thread of its own.
    void Keep(const std::string& identity, const EntryValues& values);
    // Waits for every write asked for.
    void Flush();
    // Why the last write for `identity` failed; "" when it did not.
    std::string LastError(const std::string& identity) const;

  private:
    std::string folder_;
    struct Kept {
        std::unique_ptr<LatestFileWriter> writer;
        EntryValues written;
    };
    std::map<std::string, Kept> kept_;
};

}  // namespace velmora
