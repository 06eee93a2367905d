// The noise gate page: on/off, threshold, window, attack and release time.
#pragma once

#include <array>

#include "effectpage.h"

// Holds the page's settings as five bytes in the order of kRanges, which is also the order handed
// to the preset section functions. The slider handlers use these positions as plain numbers, so a
// reordering has to reach them and kSliderOrder too.
class CNoiseGateDlg : public CEffectPage {
  public:
    static constexpr int kTemplate = 130;
    static constexpr int kEntries = 5;
    struct Range {
        uint8_t minimum, byDefault, maximum;
    };
    static constexpr std::array<Range, kEntries> kRanges = {{
        {0, 0, 1},     // on
        {0, 50, 100},  // attack time
        {0, 50, 100},  // release time
        {0, 50, 100},  // window
        {0, 10, 100},  // threshold
    }};
    // Slider object i shows entry i + 1.
    static constexpr std::array<int, 4> kSliderOrder = {1063, 1064, 1062, 1061};

    CNoiseGateDlg() : CEffectPage(kTemplate) {}

    int ReadPreset(const uint8_t* record) override;
    int WritePreset(uint8_t* record, uint8_t presetIndex) override;
    void SetDefaults() override;
    void UpdateControls() override;

    // A reference to the live block, not a snapshot: it follows later edits and is valid as long
    // as the page.
    const std::array<uint8_t, kEntries>& Block() const { return block_; }

  protected:
    void DoDataExchange() override;
    bool OnMessage(dlg::Notification& n) override;

  private:
    void OnBnClickedOn(dlg::Notification& n);
    void OnDrawThreshold(dlg::Notification& n);
    void OnDrawWindow(dlg::Notification& n);
    void OnDrawAttack(dlg::Notification& n);
    void OnDrawRelease(dlg::Notification& n);

    static const dlg::MapEntry<CNoiseGateDlg> kMessageMap[];

    std::array<uint8_t, kEntries> block_{};
    // Null until DoDataExchange fills them, in the order of kSliderOrder.
    std::array<dlg::TrackBar*, 4> sliders_{};
};
