#pragma once

#include "effectpage.h"

// Its controls stand as the template lays them out; its settings are not built yet.
class CDMiscDlg : public CPlainPage {
  public:
    static constexpr int kTemplate = 131;
    CDMiscDlg() : CPlainPage(kTemplate) {}
};
