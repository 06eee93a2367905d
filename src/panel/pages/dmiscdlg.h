// The misc page: microphone, dry signal and effect output volumes.
#pragma once

#include "tablepage.h"

class CDMiscDlg : public CTablePage<uint8_t, 3> {
  public:
    CDMiscDlg() : CTablePage(velmora::MiscTable()) {}
};
