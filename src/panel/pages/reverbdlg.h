// The reverb page: on/off, half-rate processing, early reflections, time, room size and volume.
#pragma once

#include "tablepage.h"

class CReverbDlg : public CTablePage<velmora::ReverbBlock> {
  public:
    explicit CReverbDlg(velmora::ReverbBlock& block) : CTablePage(velmora::ReverbTable(), block) {}

  protected:
    void BeforeStore(const velmora::SliderRow& s, int position) override;
};
