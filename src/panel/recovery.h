// Unsaved edits of the current preset kept outside the bank, so that a kill or the session's end
// does not lose them: under $XDG_STATE_HOME/velmora, one small file per panel and bank folder,
// named by a hash of the folder's canonical path and the panel's own id, holding the folder, the
// preset and the pages' record. Each panel holds a lock beside its file while it lives, so that
// another panel on the same folder (another login, another session bus) neither offers nor
// removes its edits; a start offers only the files of panels that are gone. The file is written
// on a thread of its own: the window asks every 300 ms while edits change, and never waits for
// the disk; the object's end waits for the last write.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "core/keptedits.h"
#include "core/latestwriter.h"
#include "core/presetrecord.h"
#include "session/session.h"

class CRecovery : public velmora::EditKeeper {
  public:
    // For the bank in `folder` (made canonical here); takes this panel's id and its lock.
    explicit CRecovery(const QString& folder);
    // Waits for the last write and lets the lock go: what is kept is then a gone panel's.
    ~CRecovery() override;

    // $XDG_STATE_HOME/velmora, or ~/.local/state/velmora when it is unset or not absolute.
    static QString StateHome();
    // Every file of edits kept for `folder`, whichever panel keeps them.
    static QStringList KeptFiles(const QString& folder);
    // This panel's own file.
    const QString& Path() const { return path_; }

    using Kept = velmora::KeptEdits;
    struct Left {
        QString path;
        Kept kept;
    };
    // Edits that a panel now gone kept for this folder; nothing when there are none.
    std::optional<Left> ReadLeft() const;
    // Removes such a file, once its edits were restored or discarded.
    void DropLeft(const Left& left);
    // Has the edits written when they differ from what the file was last asked to hold.
    void Keep(const Kept& kept) override;
    // Has this panel's file removed.
    void Drop() override;
    // Waits until the file holds what it was last asked to.
    void Flush() { writer_->Flush(); }
    // The last write or removal asked for has ended, well or not.
    bool Settled() const { return writer_->Settled(); }
    // Why the file could not be written or removed the last time; "" when it could.
    QString LastError() const;

  private:
    QString folder_;
    QString path_;
    int lockFd_ = -1;              // the lock beside the file, held while the panel lives
    std::optional<Kept> written_;  // what the file was last asked to hold
    std::unique_ptr<velmora::LatestFileWriter> writer_;
};
