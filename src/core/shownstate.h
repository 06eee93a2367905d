// The state as the pages show it: what the pushes send.
#pragma once

#include "core/pushes.h"

namespace velmora {

// `state` with every entry that a slider stands for clamped to the entry's range, as the slider
// draws it. A preset may hold a byte outside its slider's range; the block and the saved record
// keep that byte until the slider draws, but the processor is told the value the page shows.
PanelState ClampedToSliders(const PanelState& state);

}  // namespace velmora
