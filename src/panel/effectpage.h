// What the main window asks of every effect page: load the defaults, and mirror the block (which
// the session keeps) into the controls.
#pragma once

#include <cstdint>

#include "dlg/dialog.h"

class CEffectPage : public dlg::Dialog {
  public:
    using dlg::Dialog::Dialog;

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
