#pragma once

#include "effectpage.h"

// Its controls stand as the template lays them out; its settings are not built yet.
class CDelayDlg : public CPlainPage {
  public:
    static constexpr int kTemplate = 133;
    CDelayDlg() : CPlainPage(kTemplate) {}
};
