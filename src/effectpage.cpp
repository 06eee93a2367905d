#include "effectpage.h"

#include <locale.h>

#include <clocale>
#include <cstdarg>
#include <cstdio>

bool CEffectPage::OnInitDialog() {
    dlg::Dialog::OnInitDialog();
    FillLists();
    SetDefaults();
    UpdateControls();
    return true;
}

void CEffectPage::SetLabel(int id, const char* format, ...) {
    // Labels read the same whatever the user's locale says about decimal points.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    const locale_t previous = uselocale(cLocale);
    char buffer[128];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    uselocale(previous);
    SetDlgItemText(id, QString::fromUtf8(buffer));
}
