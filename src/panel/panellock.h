// One panel a user, whatever session bus it is on or without one: the running panel holds an
// flock on a small file that names its process and its bank folder. A second start finds it held
// and steps aside. The kernel lets the lock go when the holder dies, so a file left by a killed
// panel is simply taken over.
#pragma once

#include <QString>
#include <optional>

class CPanelLock {
  public:
    // The lock of the program `name`: $XDG_RUNTIME_DIR/<name>.lock, or, where the runtime folder
    // is unset, relative or not the user's own, <name>.lock in the program's state folder
    // ($XDG_STATE_HOME/velmora, or ~/.local/state/velmora).
    static QString PathFor(const QString& name);

    // Takes the lock of `path` without waiting; makes the file where there is none.
    explicit CPanelLock(const QString& path);
    // Removes the file and lets the lock go.
    ~CPanelLock();
    CPanelLock(const CPanelLock&) = delete;
    CPanelLock& operator=(const CPanelLock&) = delete;

    enum class State {
        Held,         // this program holds it
        Taken,        // another panel holds it
        Unavailable,  // the file cannot be made or locked; Error says why
    };
    State GetState() const { return state_; }
    const QString& Path() const { return path_; }
    const QString& Error() const { return error_; }

    // Writes this process's id and `folder` into the held lock, for a second start to read.
    bool Record(const QString& folder);

    struct Holder {
        qint64 pid = 0;
        QString folder;
    };
    // Who holds the lock, as its file says; a holder that has only just taken it is given up to
    // `waitMs` to write it. Nothing when the file says nothing readable.
    std::optional<Holder> ReadHolder(int waitMs) const;
    // The text a holder writes, and its reading; exposed for tests.
    static QByteArray HolderText(qint64 pid, const QString& folder);
    static std::optional<Holder> ParseHolder(const QByteArray& text);

  private:
    QString path_;
    QString error_;
    State state_ = State::Unavailable;
    int fd_ = -1;
};
