// The program's own settings file, ~/.config/velmora/velmora.conf, whatever organisation name the
// application carries for the framework: the response view's place, the preset last loaded, the
// background mode's choices.
#pragma once

#include <QSettings>

// The settings; where the file is something no settings file can be (not a regular file, or larger
// than any this program writes), settings that read nothing and write nothing, so that a FIFO
// cannot hang the panel, a huge file cannot fill its memory, and neither is written over.
QSettings PanelSettings();
