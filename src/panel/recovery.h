// Unsaved edits of the current preset kept outside the bank, so that a kill or the session's end
// does not lose them: one small file per bank folder under $XDG_STATE_HOME/velmora, named by a
// hash of the folder's canonical path, holding the folder, the preset and the pages' record.
#pragma once

#include <QString>
#include <optional>

#include "core/presetrecord.h"

class CRecovery {
  public:
    // For the bank in `folder` (made canonical here).
    explicit CRecovery(const QString& folder);

    // $XDG_STATE_HOME/velmora, or ~/.local/state/velmora when it is unset or not absolute.
    static QString StateHome();
    const QString& Path() const { return path_; }

    struct Kept {
        int preset = 0;
        velmora::PresetRecord record{};
    };
    // What a file of this folder holds; nothing when there is none or it is not one of ours.
    std::optional<Kept> Read() const;
    // Writes the edits when they differ from what the file holds; false when it cannot.
    bool Keep(int preset, const velmora::PresetRecord& record);
    // Removes the file this object wrote; `any` also one an earlier run left.
    void Drop(bool any = false);

  private:
    QString folder_;
    QString path_;
    std::optional<Kept> written_;  // what the file holds, as far as this object knows
};
