// A small tmpfs for the tests that need a folder that cannot be written (root ignores modes):
// mounted in the test's folder, remounted read-only or filled up, detached at the end.
#pragma once

#include <sys/mount.h>

#include <QDir>
#include <QString>

// A small tmpfs in the test's folder; skipped where mounting is not allowed.
class MountedFolder {
  public:
    explicit MountedFolder(const QString& path, const char* options) : path_(path) {
        QDir().mkpath(path);
        mounted_ = ::mount("tmpfs", path.toLocal8Bit().constData(), "tmpfs", 0, options) == 0;
    }
    ~MountedFolder() {
        if (mounted_) ::umount2(path_.toLocal8Bit().constData(), MNT_DETACH);
    }
    bool Remount(unsigned long flags, const char* options) {
        return ::mount("tmpfs", path_.toLocal8Bit().constData(), "tmpfs", MS_REMOUNT | flags,
                       options) == 0;
    }
    bool ok() const { return mounted_; }

  private:
    QString path_;
    bool mounted_ = false;
};
