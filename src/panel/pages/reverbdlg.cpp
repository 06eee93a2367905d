/*
 * Traces notifications from three of the page's sliders, with the position for control 1070 alone;
 * other controls pass without a trace, and no value is changed here.
 */
#include "reverbdlg.h"

#include "core/trace.h"

#define TRACE_FILE "src/reverbdlg"

void CReverbDlg::BeforeStore(const velmora::SliderRow& s, [[maybe_unused]] int position) {
    switch (s.control) {
        case 1067:
            TRACE("%s", "OnNMCustomdrawSliderReverbTime\n");
            break;
        case 1070:
            TRACE("OnNMCustomdrawSliderReverbRs:%d\n", position);
            break;
        case 1071:
            TRACE("%s", "OnNMCustomdrawSliderReverbVol\n");
            break;
        default:
            break;
    }
}
