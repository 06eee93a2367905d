// The chorus page: on/off, waveform, random modulation, feedback, volume, depth, speed and delay.
#pragma once

#include "tablepage.h"

class CChorusDlg : public CTablePage<velmora::ChorusBlock> {
  public:
    explicit CChorusDlg(velmora::ChorusBlock& block) : CTablePage(velmora::ChorusTable(), block) {}
};
