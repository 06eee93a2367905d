/*
 * Handles Store and Reset itself and leaves other messages to the table page, then calls the
 * listener after every handled message, even one that left the block unchanged.
 */
#include "ineqdlg.h"

bool CInEQDlg::OnMessage(dlg::Notification& n) {
    const bool handled = Handle(n);
    if (handled && listener_) listener_();
    return handled;
}

bool CInEQDlg::Handle(dlg::Notification& n) {
    if (n.code == dlg::Notify::Click && n.id == kStore) {
        // A request for the processor: each press flips the toggle.
        block_[velmora::kEqStore] = block_[velmora::kEqStore] == 0 ? 1 : 0;
        return true;
    }
    if (n.code == dlg::Notify::Click && n.id == kReset) {
        SetDefaults();
        UpdateControls();
        return true;
    }
    return CTablePage::OnMessage(n);
}
