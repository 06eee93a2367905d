// Unsaved edits of the current preset kept outside the bank, so that a kill or the session's end
// does not lose them: one small file per bank folder under $XDG_STATE_HOME/velmora, named by a
// hash of the folder's canonical path, holding the folder, the preset and the pages' record. The
// file is written on a thread of its own: the window asks every 300 ms while edits change, and
// never waits for the disk; the object's end waits for the last write.
#pragma once

#include <QString>
#include <memory>
#include <optional>

#include "core/keptedits.h"
#include "core/latestwriter.h"
#include "core/presetrecord.h"

class CRecovery {
  public:
    // For the bank in `folder` (made canonical here).
    explicit CRecovery(const QString& folder);
    ~CRecovery();

    // $XDG_STATE_HOME/velmora, or ~/.local/state/velmora when it is unset or not absolute.
    static QString StateHome();
    const QString& Path() const { return path_; }

    using Kept = velmora::KeptEdits;
    // What a file of this folder holds; nothing when there is none or it is not one of ours.
    std::optional<Kept> Read() const;
    // Has the edits written when they differ from what the file was last asked to hold.
    void Keep(int preset, const velmora::PresetRecord& record);
    // Has the file this object wrote removed; `any` also one an earlier run left.
    void Drop(bool any = false);
    // Waits until the file holds what it was last asked to.
    void Flush() { writer_->Flush(); }
    // Why the file could not be written or removed the last time; "" when it could.
    QString LastError() const;

  private:
    QString folder_;
    QString path_;
    std::optional<Kept> written_;  // what the file was last asked to hold
    std::unique_ptr<velmora::LatestFileWriter> writer_;
};
