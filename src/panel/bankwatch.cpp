/*
 * Turns a burst of file and folder signals into one callback: each signal restarts a single-shot
 * timer, which fires once kSettleMs have passed without another.
 */
#include "bankwatch.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTimer>

CBankWatch::CBankWatch(QObject* parent, QStringList files, std::function<void()> changed)
    : QObject(parent),
      watcher_(new QFileSystemWatcher(this)),
      settle_(new QTimer(this)),
      changed_(std::move(changed)) {
    // Made absolute so that Rewatch can compare them with the watcher's own list.
    for (const QString& file : files) files_ << QDir::current().absoluteFilePath(file);
    settle_->setSingleShot(true);
    settle_->setInterval(kSettleMs);
    connect(settle_, &QTimer::timeout, this, [this] {
        // Watches are renewed before the callback, so a write during its reading is noticed.
        Rewatch();
        changed_();
    });
    const auto poke = [this](const QString&) { settle_->start(); };
    connect(watcher_, &QFileSystemWatcher::fileChanged, this, poke);
    connect(watcher_, &QFileSystemWatcher::directoryChanged, this, poke);
    watcher_->addPath(QDir::currentPath());
    Rewatch();
}

void CBankWatch::Rewatch() {
    // A rename over a watched file ends its watch; the new file is watched from now on.
    const QStringList watched = watcher_->files();
    for (const QString& file : files_) {
        if (!watched.contains(file) && QFileInfo::exists(file)) watcher_->addPath(file);
    }
}
