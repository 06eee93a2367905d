// The application object: reads the command line, runs the main window modally and ends the
// program when it closes, or keeps it hidden in the background until Quit.
#pragma once

#include <QString>
#include <optional>

namespace hid {
class Bus;
}

class CVelmoraApp {
  public:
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
    // The program's exit status once InitInstance returned: 1 when a panel already running in the
    // session did not answer, else 0.
    int ExitStatus() const { return exitStatus_; }

    // The preset folder of --data-home: $XDG_DATA_HOME/velmora, or ~/.local/share/velmora when
    // XDG_DATA_HOME is unset or not an absolute path.
    static QString DataHome();

  private:
    // Makes DataHome the working directory, creating it and giving it the packaged names file on
    // first start. False, with the reason in `error`, when the folder cannot be used.
    static bool EnterDataHome(QString& error);

    bool useDataHome_ = false;
    bool background_ = false;
    QString title_;
    int exitStatus_ = 0;
};
