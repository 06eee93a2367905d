// The feedback canceller page: the canceller's band, bypass, lock mode and clean request, and its
// sixteen notch filters as the processor reports them.
#pragma once

#include <QFont>
#include <array>

#include "core/pagetables.h"
#include "effectpage.h"
#include "usb/statuswords.h"

class CDFbc : public CEffectPage {
  public:
    static constexpr int kTemplate = 135;
    static constexpr int kEntries = velmora::kFbcEntries;
    static constexpr int32_t kUnlock = velmora::kFbcUnlock;
    static constexpr int32_t kActiveLock = velmora::kFbcActiveLock;
    static constexpr int32_t kAllLock = velmora::kFbcAllLock;
    static constexpr int32_t kBypassOn = velmora::kFbcBypassOn;
    static constexpr int32_t kBypassOff = velmora::kFbcBypassOff;
    static constexpr int kFirstFilterLabel = 1148;
    static constexpr int kFilterLabels = usb::kFilterCount;

    static constexpr std::array<int, 3> kSliderOrder = {1111, 1112, 1114};

    explicit CDFbc(velmora::FbcBlock& block) : CEffectPage(kTemplate), block_(block) {}

    void SetDefaults() override;
    void UpdateControls() override;
    void SetEntry(int entry, int32_t value) override;

    // Writes the filter labels from status words first .. first + kFilterLabels - 1.
    void ShowFilterLabels(const int32_t* words, uint32_t first);

    const std::array<int32_t, kEntries>& Block() const { return block_; }

  protected:
    bool OnInitDialog() override;
    void DoDataExchange() override;
    bool OnMessage(dlg::Notification& n) override;

  private:
    void OnCtlColor(dlg::Notification& n);
    void OnDrawBand(dlg::Notification& n);
    void OnDrawLock(dlg::Notification& n);
    void OnBnClickedClean(dlg::Notification& n);
    void OnBnClickedBypass(dlg::Notification& n);

    static const dlg::MapEntry<CDFbc> kMessageMap[];

    velmora::FbcBlock& block_;  // its owner's
    std::array<dlg::TrackBar*, 3> sliders_{};
    QFont pageFont_;
};
