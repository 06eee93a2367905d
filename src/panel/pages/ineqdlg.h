// The pre-filter equaliser: twelve bands of frequency, Q and gain, Bypass, Store and Reset. Its
// settings are not part of presets.
#pragma once

#include <functional>

#include "tablepage.h"

class CInEQDlg : public CTablePage<velmora::EqBlock> {
  public:
    static constexpr int kStore = 1088;
    static constexpr int kReset = 1108;

    explicit CInEQDlg(velmora::EqBlock& block) : CTablePage(velmora::EqTable(), block) {}

    // Told after anything that may have changed the block: a draw, a click, Reset.
    void SetChangeListener(std::function<void()> listener) { listener_ = std::move(listener); }
    void SetEntry(int entry, int32_t value) override {
        CTablePage::SetEntry(entry, value);
        if (listener_) listener_();
    }

  protected:
    bool OnMessage(dlg::Notification& n) override;

  private:
    bool Handle(dlg::Notification& n);

    std::function<void()> listener_;
};
