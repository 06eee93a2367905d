#pragma once

#include "effectpage.h"

// Its controls stand as the template lays them out; its settings are not built yet.
class CReverbDlg : public CPlainPage {
  public:
    static constexpr int kTemplate = 132;
    CReverbDlg() : CPlainPage(kTemplate) {}
};
