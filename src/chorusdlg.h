#pragma once

#include "effectpage.h"

// Its controls stand as the template lays them out; its settings are not built yet.
class CChorusDlg : public CPlainPage {
  public:
    static constexpr int kTemplate = 134;
    CChorusDlg() : CPlainPage(kTemplate) {}
};
