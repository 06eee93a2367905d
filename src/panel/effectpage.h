// What the main window asks of every effect page: move the parameter block to and from a preset
// record, load the defaults, and mirror the block into the controls.
#pragma once

#include <cstdint>

#include "dlg/dialog.h"

class CEffectPage : public dlg::Dialog {
  public:
    using dlg::Dialog::Dialog;

    // 0 loaded; -1 no record; -2 checksum mismatch; -3 signature mismatch.
    virtual int ReadPreset(const uint8_t* record) = 0;
    virtual int WritePreset(uint8_t* record, uint8_t presetIndex) = 0;
    virtual void SetDefaults() = 0;
    virtual void UpdateControls() = 0;
    // An entry of the block set from outside the page (a script), shown at once; `value` is the
    // block's, in range.
    virtual void SetEntry(int entry, int32_t value) = 0;

  protected:
    bool OnInitDialog() override;
    // Lists are filled before the defaults are loaded.
    virtual void FillLists() {}
};
