// The application object: reads the command line, runs the main window modally and ends the
// program when it closes, or keeps it hidden in the background until Quit.
#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <utility>

class CPanelLock;
class CVelmoraDlg;
namespace hid {
class Bus;
}

class CVelmoraApp {
  public:
    // What keeps a program apart from the other: the panel and the demo run side by side, each
    // on its own bus name, folders, settings and lock.
    struct Identity {
        // The program's name: its settings (~/.config/<name>/<name>.conf), its preset folder
        // under $XDG_DATA_HOME and its lock.
        const char* name;
        const char* busName;
        // It offers to start with the desktop.
        bool autostart;
    };
    static constexpr Identity kPanel{"velmora", "org.velmora.Velmora", true};
    static constexpr Identity kDemo{"velmora-demo", "org.velmora.VelmoraDemo", false};

    explicit CVelmoraApp(const Identity& identity) : identity_(identity) {}

    // Reads the options of both programs, before Qt starts; `name` is the program's, for
    // --version. Returns the exit status when the program ends at once (--help, --version: 0, an
    // unknown option: 2), else nothing.
    std::optional<int> ParseCommandLine(int argc, char** argv, const char* name);

    // Looks for the processor on `bus` (null: none). Returns false, so the caller ends the program
    // instead of entering a message loop of its own.
    bool InitInstance(hid::Bus* bus);
    // --data-home was given.
    bool UsesDataHome() const { return useDataHome_; }
    // --background was given: the window starts hidden and closing it does not end the program.
    bool RunsInBackground() const { return background_; }
    // The main window's title, when it is not the template's.
    void SetTitle(const QString& title) { title_ = title; }
    // Called with the bank folder once this start is the one panel, before the window reads it;
    // a second start that steps aside leaves its folder alone.
    void SetPrepareFolder(std::function<void(const QString&)> prepare) {
        prepare_ = std::move(prepare);
    }
    // Called with the window and its bus service once both are made, before the window shows.
    void SetWindowHook(std::function<void(CVelmoraDlg&)> hook) { hook_ = std::move(hook); }
    // The program's exit status once InitInstance returned: 1 when a panel already running in the
    // session did not answer, else 0 (a second start that stepped aside too).
    int ExitStatus() const { return exitStatus_; }

    // The preset folder of --data-home: $XDG_DATA_HOME/<name>, or ~/.local/share/<name> when
    // XDG_DATA_HOME is unset or not an absolute path.
    QString DataHome() const;

  private:
    // Makes DataHome the working directory, creating it and giving it the packaged names file on
    // first start. False, with the reason in `error`, when the folder cannot be used.
    bool EnterDataHome(QString& error) const;
    // Another panel of this program holds `lock`: says which, asks it to show its window where
    // this start can reach it, and sets the exit status.
    void StepAside(const CPanelLock& lock);

    Identity identity_;
    bool useDataHome_ = false;
    bool background_ = false;
    QString title_;
    std::function<void(const QString&)> prepare_;
    std::function<void(CVelmoraDlg&)> hook_;
    int exitStatus_ = 0;
};
