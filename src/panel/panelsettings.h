// The program's own settings file, ~/.config/<name>/<name>.conf (velmora, or velmora-demo for the
// demo), whatever organisation name the application carries for the framework: the response
// view's place, the preset last loaded, the background mode's choices.
#pragma once

#include <QSettings>
#include <QString>
#include <optional>

// The settings; where the file is something no settings file can be (not a regular file, or larger
// than any this program writes), settings that read nothing and write nothing, so that a FIFO
// cannot hang the panel, a huge file cannot fill its memory, and neither is written over.
QSettings PanelSettings();
// The settings file's name; "velmora" until a program names its own.
void SetSettingsName(const QString& name);

// The preset the panel showed last: nothing when none is kept; 0, and in `problem` why, when what
// is kept is none of the presets.
std::optional<int> RememberedPreset(QString& problem);
void RememberPreset(int index);
