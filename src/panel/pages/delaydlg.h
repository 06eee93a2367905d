// The delay/echo page: on/off, type, echo volume, tempo, and three taps of length and repeats.
#pragma once

#include "tablepage.h"

class CDelayDlg : public CTablePage<velmora::DelayBlock> {
  public:
    explicit CDelayDlg(velmora::DelayBlock& block) : CTablePage(velmora::DelayTable(), block) {}
};
