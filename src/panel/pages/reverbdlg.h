// The reverb page: on/off, half-rate processing, early reflections, time, room size and volume.
#pragma once

#include "tablepage.h"

class CReverbDlg : public CTablePage<velmora::ReverbBlock> {
  public:
    CReverbDlg() : CTablePage(velmora::ReverbTable()) {}

  protected:
    void BeforeStore(const velmora::SliderRow& s, int position) override;
};
