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

int StatusThroughPanel(Panel& panel, const Streams& io, bool json);
// Hands preset `preset` of `bank`, with the settings over it, to the panel as an edit.
int ApplyThroughPanel(Panel& panel, const Streams& io, const std::string& bank, int preset,
                      const std::vector<Setting>& settings, bool json);
// Imports `text` into the preset the panel shows and saves it there.
int ImportThroughPanel(Panel& panel, const PanelStatus& status, const Streams& io,
                       const std::string& path, const std::string& text, bool json);
int RenameThroughPanel(Panel& panel, const Streams& io, const std::string& path, int preset,
                       const std::string& name, bool json);

}  // namespace ctl
