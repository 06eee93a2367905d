#include "effectpage.h"

bool CEffectPage::OnInitDialog() {
    dlg::Dialog::OnInitDialog();
    FillLists();
    SetDefaults();
    UpdateControls();
    return true;
}
