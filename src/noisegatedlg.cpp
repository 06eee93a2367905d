/*
 * Keeps the noise gate's five bytes in block_ in step with a checkbox and four sliders. ReadPreset
 * and SetDefaults change block_ alone, so UpdateControls has to follow them to show the new
 * values. In the other direction, the checkbox's click and the sliders' custom draw notifications
 * come through the message map, and their handlers copy the control's value into block_, from
 * where WritePreset puts it into a record. DoDataExchange has to run before UpdateControls, which
 * uses the slider pointers it fills.
 */
#include "noisegatedlg.h"

#include "core/presetrecord.h"

#define TRACE_FILE "src/noisegatedlg"

const dlg::MapEntry<CNoiseGateDlg> CNoiseGateDlg::kMessageMap[] = {
    {dlg::Notify::Click, 1056, &CNoiseGateDlg::OnBnClickedOn},
    {dlg::Notify::CustomDraw, 1061, &CNoiseGateDlg::OnDrawThreshold},
    {dlg::Notify::CustomDraw, 1062, &CNoiseGateDlg::OnDrawWindow},
    {dlg::Notify::CustomDraw, 1063, &CNoiseGateDlg::OnDrawAttack},
    {dlg::Notify::CustomDraw, 1064, &CNoiseGateDlg::OnDrawRelease},
};

bool CNoiseGateDlg::OnMessage(dlg::Notification& n) {
    return dlg::DispatchMap(this, kMessageMap, n);
}

void CNoiseGateDlg::DoDataExchange() {
    for (size_t i = 0; i < kSliderOrder.size(); ++i) sliders_[i] = GetTrackBar(kSliderOrder[i]);
}

int CNoiseGateDlg::ReadPreset(const uint8_t* record) {
    return velmora::ReadPresetSection(record, velmora::kNoiseGateSection, block_.data(), TRACE_FILE,
                                      "NoiseGate:");
}

int CNoiseGateDlg::WritePreset(uint8_t* record, uint8_t) {
    velmora::WritePresetSection(record, velmora::kNoiseGateSection, block_.data());
    return 0;
}

void CNoiseGateDlg::SetDefaults() {
    for (int i = 0; i < kEntries; ++i) block_[i] = kRanges[i].byDefault;
}

// Entry 0 goes to the checkbox, and slider i takes the range and value of entry i + 1. A slider
// redrawn before this has run writes its old position over the entry just loaded.
void CNoiseGateDlg::UpdateControls() {
    CheckDlgButton(1056, block_[0]);
    for (size_t i = 0; i < sliders_.size(); ++i) {
        const Range& r = kRanges[i + 1];
        sliders_[i]->SetRange(r.minimum, r.maximum, false);
        sliders_[i]->SetPos(block_[i + 1]);
    }
}

void CNoiseGateDlg::OnBnClickedOn(dlg::Notification&) {
    block_[0] = static_cast<uint8_t>(IsDlgButtonChecked(1056));
}

void CNoiseGateDlg::OnDrawThreshold(dlg::Notification& n) {
    const int pos = GetTrackBar(1061)->GetPos();
    block_[4] = static_cast<uint8_t>(pos);
    if (pos == 0) {
        SetLabel(1057, "Thres.: %ddB", -100);
    } else {
        // Half a decibel per step, counted down from the maximum of 100: position 100 shows 0.0dB
        // and position 1 shows -49.5dB. Position 0 would come to -50.0dB and is labelled -100dB
        // instead.
        SetLabel(1057, "Thres.: %5.1fdB", static_cast<double>(pos - kRanges[4].maximum) * 0.5);
    }
    n.result = 0;
}

void CNoiseGateDlg::OnDrawWindow(dlg::Notification& n) {
    const int pos = GetTrackBar(1062)->GetPos();
    block_[3] = static_cast<uint8_t>(pos);
    SetLabel(1058, "Window: %dms", pos);
    n.result = 0;
}

void CNoiseGateDlg::OnDrawAttack(dlg::Notification& n) {
    const int pos = GetTrackBar(1063)->GetPos();
    block_[1] = static_cast<uint8_t>(pos);
    SetLabel(1059, "A.T.: %dms", pos);
    n.result = 0;
}

void CNoiseGateDlg::OnDrawRelease(dlg::Notification& n) {
    const int pos = GetTrackBar(1064)->GetPos();
    block_[2] = static_cast<uint8_t>(pos);
    SetLabel(1060, "R.T.: %dms", pos);
    n.result = 0;
}
