// The pre-filter equaliser: twelve bands of frequency, Q and gain, Bypass, Store and Reset. Its
// settings are not part of presets.
#pragma once

#include "tablepage.h"

class CInEQDlg : public CTablePage<int32_t, velmora::kEqEntries> {
  public:
    static constexpr int kStore = 1088;
    static constexpr int kReset = 1108;

    CInEQDlg() : CTablePage(velmora::EqTable()) {}

  protected:
    bool OnMessage(dlg::Notification& n) override;
};
