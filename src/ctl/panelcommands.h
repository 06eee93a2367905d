// The commands that go through the running panel when one holds its name on the session bus.
#pragma once

#include <string>
#include <vector>

#include "ctl/commands.h"
#include "ctl/panel.h"

namespace ctl {

// Whether `path` is the bank the panel shows (its folder's preset.dat); `status` is then the
// panel's.
bool IsPanelsBank(Panel& panel, const std::string& path, PanelStatus& status);
// The same, for a status already asked for.
bool ShowsBank(const PanelStatus& status, const std::string& path);

int StatusThroughPanel(Panel& panel, const Streams& io, bool json);
// Has the panel load preset `preset` of its own bank and hands it the settings as an edit; a
// preset of another bank file goes whole, with the settings over it, as an edit of the preset
// shown. Refused while the panel has unsaved edits.
int ApplyThroughPanel(Panel& panel, const Streams& io, const std::string& bank, int preset,
                      const std::vector<Setting>& settings, bool json);
// Imports `text` into the preset the panel shows and saves it there.
int ImportThroughPanel(Panel& panel, const PanelStatus& status, const Streams& io,
                       const std::string& path, const std::string& text, bool json);
// Ends the running panel; refused (kExitBusy) over unsaved edits unless `keepEdits`. Without a
// panel there is nothing to end, which is no failure.
int Quit(Panel* panel, const Streams& io, bool keepEdits, bool json);
int RenameThroughPanel(Panel& panel, const Streams& io, const std::string& path, int preset,
                       const std::string& name, bool json);

}  // namespace ctl
