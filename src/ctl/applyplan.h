// What `apply` sends: a preset's pages and the --set entries as a panel state, pushed whole.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/pushes.h"
#include "ctl/presetentries.h"

namespace ctl {

struct Setting {
    EntryRef ref;
    int value;
};

// "name=value" with a decimal value; "" and the setting, or the message for the user (unknown
// entry, not a number, out of range).
std::string ParseSetting(const std::string& text, Setting& out);

// The panel state for preset `index` with `values` (in PresetEntries order) and the settings laid
// over it; the equaliser and canceller at their defaults except where set.
velmora::PanelState StateFor(int index, const std::vector<int>& values,
                             const std::vector<Setting>& settings);

// The writes that bring the processor to the state: every preset page and the preset index in
// full, and of the equaliser and canceller only the register words of the set entries (their
// other fields at the state's values). Runs the pushes until they have nothing left to send, as
// the equaliser sends one band a run.
velmora::Writes PlanWrites(const velmora::PanelState& state, const std::vector<Setting>& settings);

// "write 0x0c0 0x50284607  reverb" / "command 5  apply".
std::string WriteText(const velmora::Write& write);
// The same as JSON: {"write": "0x0c0", "data": "0x50284607", "register": "reverb"} or
// {"command": 5, "name": "apply"}.
nlohmann::ordered_json WriteJson(const velmora::Write& write);

}  // namespace ctl
