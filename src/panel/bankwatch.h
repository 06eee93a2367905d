// Follows the preset files for the window: other programs (velmoractl, a second window) write them
// by renaming a new file over the old, so both the files and their folder are watched.
#pragma once

#include <QObject>
#include <QStringList>
#include <functional>

class QFileSystemWatcher;
class QTimer;

class CBankWatch : public QObject {
  public:
    // Calls `changed` once a burst of changes to `files` (in the working directory) has settled.
    CBankWatch(QObject* parent, QStringList files, std::function<void()> changed);

    // A writer's own changes are seen too; the window reads them as unchanged.
    static constexpr int kSettleMs = 150;

  private:
    void Rewatch();

    QStringList files_;
    QFileSystemWatcher* watcher_;
    QTimer* settle_;
    std::function<void()> changed_;
};
