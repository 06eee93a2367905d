/*
 * Edits one block of effect settings through sliders and buttons. OnInitDialog loads the defaults
 * into block_ and moves the controls to match. After that data flows the other way: a slider's
 * paint notification reads its position back into block_ and rewrites its label, and clicks change
 * the lower entries. Static labels ask for colour and font through the same OnMessage.
 */
#include "dfbc.h"

#include <QColor>

const dlg::MapEntry<CDFbc> CDFbc::kMessageMap[] = {
    {dlg::Notify::CustomDraw, 1111, &CDFbc::OnDrawLowPass},
    {dlg::Notify::CustomDraw, 1112, &CDFbc::OnDrawHighPass},
    {dlg::Notify::CustomDraw, 1114, &CDFbc::OnDrawLock},
    {dlg::Notify::Click, 1146, &CDFbc::OnBnClickedClean},
    {dlg::Notify::Click, 1108, &CDFbc::OnBnClickedBypass},
};

bool CDFbc::OnMessage(dlg::Notification& n) {
    // The control-colour message comes for every static control; the map binds it page-wide.
    if (n.code == dlg::Notify::CtlColor) {
        OnCtlColor(n);
        return true;
    }
    return dlg::DispatchMap(this, kMessageMap, n);
}

bool CDFbc::OnInitDialog() {
    dlg::Dialog::OnInitDialog();
    // 12-point "Arial Narrow", for the filter labels only.
    pageFont_ = dlg::MapTemplateFont("Arial Narrow", 12);
    SetDefaults();
    // The base call above must come first: it runs DoDataExchange, which fills the sliders_ that
    // UpdateControls dereferences.
    UpdateControls();
    return true;
}

void CDFbc::DoDataExchange() {
    for (size_t i = 0; i < kSliderOrder.size(); ++i) sliders_[i] = GetTrackBar(kSliderOrder[i]);
}

void CDFbc::SetDefaults() {
    for (int i = 0; i < kEntries; ++i) block_[i] = kRanges[i].byDefault;
}

void CDFbc::UpdateControls() {
    for (size_t i = 0; i < sliders_.size(); ++i) {
        // Ranges go in before positions, because a position is clamped to the range in force when
        // it is set.
        sliders_[i]->SetRange(kRanges[i].minimum, kRanges[i].maximum, false);
    }
    sliders_[0]->SetPos(block_[0]);
    sliders_[1]->SetPos(block_[1]);
    // Reverse of OnDrawLock. A stored value that is neither lock constant shows as position 0, and
    // the next paint then stores kUnlock.
    sliders_[2]->SetPos(block_[2] == kActiveLock ? 1 : block_[2] == kAllLock ? 2 : 0);
    if (block_[3] == kBypassOn) {
        CheckDlgButton(1108, dlg::BST_CHECKED);
    } else if (block_[3] == kBypassOff) {
        CheckDlgButton(1108, dlg::BST_UNCHECKED);
    }
}

void CDFbc::OnCtlColor(dlg::Notification& n) {
    // Static because the label's paint reads the colour through this pointer after the handler has
    // returned; pageFont_ is a member for the same reason.
    static const QColor red(255, 0, 0);
    if (n.id >= kFirstFilterLabel && n.id < kFirstFilterLabel + kFilterLabels) {
        n.color->textColor = &red;
        n.color->font = &pageFont_;
    }
}

void CDFbc::OnDrawLowPass(dlg::Notification& n) {
    const int pos = GetTrackBar(1111)->GetPos();
    block_[0] = pos;
    SetLabel(1109, "LPF: %dHZ", pos);
    n.result = 0;
}

void CDFbc::OnDrawHighPass(dlg::Notification& n) {
    const int pos = GetTrackBar(1112)->GetPos();
    block_[1] = pos;
    SetLabel(1110, "HPF: %dHZ", pos);
    n.result = 0;
}

void CDFbc::OnDrawLock(dlg::Notification& n) {
    const int pos = GetTrackBar(1114)->GetPos();
    switch (pos) {
        case 0:
            block_[2] = kUnlock;
            SetDlgItemText(1113, QStringLiteral("Un - lock"));
            break;
        case 1:
            block_[2] = kActiveLock;
            SetDlgItemText(1113, QStringLiteral("Active lock"));
            break;
        case 2:
            block_[2] = kAllLock;
            SetDlgItemText(1113, QStringLiteral("ALL - lock"));
            break;
        // An unexpected position blanks the label and leaves the stored lock value as it was.
        default:
            SetDlgItemText(1113, QString());
            break;
    }
    n.result = 0;
}

void CDFbc::OnBnClickedClean(dlg::Notification&) {
    block_[4] = block_[4] == 0 ? 1 : 0;
}

void CDFbc::OnBnClickedBypass(dlg::Notification&) {
    block_[3] = IsDlgButtonChecked(1108) == dlg::BST_CHECKED ? kBypassOn : kBypassOff;
}

// Shows kFilterLabels packed words from `words[first]` on; the caller must supply that many. Bits
// 0-15 hold the frequency and bits 16-23 the depth plus 64. As the first word, 0x002803E8 gives
// 1000 and 40, shown as "1:1000HZ->-24dB". A frequency outside 20 to 20000 or a depth of 64 and up
// shows a dot.
void CDFbc::ShowFilterLabels(const int32_t* words, int first) {
    for (int i = 0; i < kFilterLabels; ++i) {
        const auto word = static_cast<uint32_t>(words[first + i]);
        const int depth = static_cast<int>((word >> 16) & 0xFF);
        const int frequency = static_cast<int>(word & 0xFFFF);
        if (frequency < 20 || frequency > 20000 || depth >= 64) {
            SetDlgItemText(kFirstFilterLabel + i, QStringLiteral("."));
        } else {
            SetLabel(kFirstFilterLabel + i, "%d:%dHZ->%ddB", i + 1, frequency, depth - 64);
        }
    }
}
