/*
 * Keeps the feedback canceller's controls and its block in step, in both directions.
 * UpdateControls puts the block into the sliders and the bypass box; the sliders' draw
 * notifications and the clicks write back into it. The filter labels go one way, from status words
 * to text, and never touch the block. DoDataExchange has to fill sliders_ before UpdateControls
 * runs, which uses those pointers unchecked.
 */
#include "dfbc.h"

#include <QColor>
#include <iterator>

namespace {

using velmora::kFbcLockRows;

const velmora::Range& RangeOf(int entry) {
    return velmora::FbcTable().entries[entry].range;
}

}  // namespace

const dlg::MapEntry<CDFbc> CDFbc::kMessageMap[] = {
    {dlg::Notify::CustomDraw, 1111, &CDFbc::OnDrawBand},
    {dlg::Notify::CustomDraw, 1112, &CDFbc::OnDrawBand},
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
    UpdateControls();
    return true;
}

void CDFbc::DoDataExchange() {
    for (size_t i = 0; i < kSliderOrder.size(); ++i) sliders_[i] = GetTrackBar(kSliderOrder[i]);
    for (const velmora::SliderRow& s : velmora::FbcTable().sliders) {
        GetTrackBar(s.control)->setAccessibleName(QString::fromStdString(s.name));
        // The callback outlives this loop, so it keeps the address of the table's row; the rows
        // must stay in place as long as the slider can call it.
        GetTrackBar(s.control)->SetValueText([row = &s](int position) {
            return QString::fromStdString(row->SpokenText(position, RangeOf(row->entry).maximum));
        });
    }
    dlg::TrackBar* lock = GetTrackBar(1114);
    lock->setAccessibleName(QString::fromLatin1(velmora::kFbcLockName));
    lock->SetValueText([](int position) {
        const bool known = position >= 0 && position < static_cast<int>(std::size(kFbcLockRows));
        return known ? QString::fromStdString(velmora::SpokenValue(kFbcLockRows[position].text))
                     : QString();
    });
    // Until a device reports them, the filters have a number and no state.
    for (int i = 0; i < kFilterLabels; ++i)
        GetDlgItem(kFirstFilterLabel + i)
            ->setAccessibleName(QStringLiteral("Filter %1").arg(i + 1));
}

void CDFbc::SetDefaults() {
    for (int i = 0; i < kEntries; ++i) block_[i] = RangeOf(i).byDefault;
}

void CDFbc::UpdateControls() {
    for (size_t i = 0; i < sliders_.size(); ++i) {
        sliders_[i]->SetRange(RangeOf(static_cast<int>(i)).minimum,
                              RangeOf(static_cast<int>(i)).maximum, false);
    }
    sliders_[0]->SetPos(block_[0]);
    sliders_[1]->SetPos(block_[1]);
    // A code that is none of the three (0 before the lock slider first drew) shows Un-lock.
    int lockPosition = 0;
    // The block holds the lock mode's code while the slider holds a row number, so the code is
    // looked up here and turned back in OnDrawLock.
    for (int p = 0; p < static_cast<int>(std::size(kFbcLockRows)); ++p) {
        if (kFbcLockRows[p].code == block_[2]) lockPosition = p;
    }
    sliders_[2]->SetPos(lockPosition);
    // A value that is neither code leaves the box as it was.
    if (block_[3] == kBypassOn) {
        CheckDlgButton(1108, dlg::BST_CHECKED);
    } else if (block_[3] == kBypassOff) {
        CheckDlgButton(1108, dlg::BST_UNCHECKED);
    }
}

void CDFbc::SetEntry(int entry, int32_t value) {
    if (entry < 0 || entry >= kEntries) return;
    // Stored without a range check: the caller has to pass a value within the entry's range.
    block_[entry] = value;
    UpdateControls();
}

void CDFbc::OnCtlColor(dlg::Notification& n) {
    static const QColor red(255, 0, 0);
    if (n.id >= kFirstFilterLabel && n.id < kFirstFilterLabel + kFilterLabels) {
        // The notification takes pointers, so the colour is static and the font a member: both
        // outlive this call.
        n.color->textColor = &red;
        n.color->font = &pageFont_;
    }
}

void CDFbc::OnDrawBand(dlg::Notification& n) {
    for (const velmora::SliderRow& s : velmora::FbcTable().sliders) {
        if (s.control != n.id) continue;
        const int pos = GetTrackBar(s.control)->GetPos();
        // The draw is what stores the position, so a moved slider reaches the block when it is
        // drawn.
        block_[s.entry] = pos;
        SetDlgItemText(s.label, QString::fromStdString(s.text(pos, RangeOf(s.entry).maximum)));
    }
    n.result = 0;
}

void CDFbc::OnDrawLock(dlg::Notification& n) {
    const int pos = GetTrackBar(1114)->GetPos();
    // A position outside the rows blanks the label and leaves the stored code alone.
    if (pos >= 0 && pos < static_cast<int>(std::size(kFbcLockRows))) {
        block_[2] = kFbcLockRows[pos].code;
        SetDlgItemText(1113, QString::fromLatin1(kFbcLockRows[pos].text));
    } else {
        SetDlgItemText(1113, QString());
    }
    n.result = 0;
}

void CDFbc::OnBnClickedClean(dlg::Notification&) {
    // Each press changes the entry: 0 becomes 1, and anything else becomes 0.
    block_[4] = block_[4] == 0 ? 1 : 0;
}

void CDFbc::OnBnClickedBypass(dlg::Notification&) {
    block_[3] = IsDlgButtonChecked(1108) == dlg::BST_CHECKED ? kBypassOn : kBypassOff;
}

void CDFbc::ShowFilterLabels(const int32_t* words, uint32_t first) {
    for (int i = 0; i < kFilterLabels; ++i) {
        // With first at 4, the label at i = 2 reads words[6] and goes to control 1150. The caller
        // must supply words up to first + kFilterLabels - 1.
        const auto word = static_cast<uint32_t>(words[first + static_cast<uint32_t>(i)]);
        SetDlgItemText(kFirstFilterLabel + i,
                       QString::fromStdString(velmora::FilterLabelText(i, word)));
        const QString spoken = QString::fromStdString(velmora::FilterSpokenText(i, word));
        QWidget* label = GetDlgItem(kFirstFilterLabel + i);
        // Setting the name notifies assistive technology, so an unchanged one is not set again on
        // each status update.
        if (label->accessibleName() != spoken) label->setAccessibleName(spoken);
    }
}
