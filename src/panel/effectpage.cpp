#include "effectpage.h"

bool CEffectPage::OnInitDialog() {
    dlg::Dialog::OnInitDialog();
    FillLists();
    // The block is its owner's, which holds the defaults or a preset by now.
    UpdateControls();
    return true;
}
