#include "core/shownstate.h"

#include <algorithm>

#include "core/pagetables.h"

namespace velmora {
namespace {

template <typename Block>
void ClampSliders(const PageTable& table, Block& block) {
    for (const SliderRow& s : table.sliders) {
        // Checked here as well as where the tables are built, so that no build reads past the
        // block.
        if (s.entry < 0 || static_cast<size_t>(s.entry) >= block.size()) continue;
        const Range& r = table.entries[static_cast<size_t>(s.entry)].range;
        auto& value = block[static_cast<size_t>(s.entry)];
        value = static_cast<std::remove_reference_t<decltype(value)>>(
            std::clamp<int64_t>(value, r.minimum, r.maximum));
    }
}

}  // namespace

PanelState ClampedToSliders(const PanelState& state) {
    PanelState shown = state;
    ClampSliders(EqTable(), shown.eq);
    ClampSliders(FbcTable(), shown.fbc);
    ClampSliders(NoiseGateTable(), shown.gate);
    ClampSliders(ReverbTable(), shown.reverb);
    ClampSliders(DelayTable(), shown.delay);
    ClampSliders(ChorusTable(), shown.chorus);
    ClampSliders(MiscTable(), shown.misc);
    return shown;
}

}  // namespace velmora
