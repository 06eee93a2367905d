// The delay/echo page: on/off, type, echo volume, tempo, and three taps of length and repeats.
#pragma once

#include "tablepage.h"

class CDelayDlg : public CTablePage<uint8_t, 10> {
  public:
    CDelayDlg() : CTablePage(velmora::DelayTable()) {}
};
