// The noise gate page: on/off, threshold, window, attack and release time.
#pragma once

#include "tablepage.h"

class CNoiseGateDlg : public CTablePage<uint8_t, 5> {
  public:
    CNoiseGateDlg() : CTablePage(velmora::NoiseGateTable()) {}
};
