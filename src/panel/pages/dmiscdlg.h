// The misc page: microphone, dry signal and effect output volumes.
#pragma once

#include "tablepage.h"

class CDMiscDlg : public CTablePage<velmora::MiscBlock> {
  public:
    explicit CDMiscDlg(velmora::MiscBlock& block) : CTablePage(velmora::MiscTable(), block) {}
};
