// velmoractl's way to the running panel over the session bus.
#pragma once

#include <memory>

#include "ctl/panel.h"

namespace ctl {

// The panel that holds its name on the session bus; null when there is no session bus or no
// panel runs.
std::unique_ptr<Panel> FindPanel();

}  // namespace ctl
