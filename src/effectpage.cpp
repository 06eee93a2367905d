/*
 * Starts an effect page in a fixed order, lists before defaults and defaults before the controls'
 * update, and formats printf-style label texts.
 */
#include "effectpage.h"

#include <cstdarg>

#include "core/format.h"

bool CEffectPage::OnInitDialog() {
    dlg::Dialog::OnInitDialog();
    FillLists();
    SetDefaults();
    UpdateControls();
    return true;
}

void CEffectPage::SetLabel(int id, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = velmora::VFormat(format, args);
    va_end(args);
    SetDlgItemText(id, QString::fromStdString(text));
}
