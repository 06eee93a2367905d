// The noise gate page: on/off, threshold, window, attack and release time.
#pragma once

#include "tablepage.h"

class CNoiseGateDlg : public CTablePage<velmora::NoiseGateBlock> {
  public:
    explicit CNoiseGateDlg(velmora::NoiseGateBlock& block)
        : CTablePage(velmora::NoiseGateTable(), block) {}
};
