// The desktop's autostart entry that starts the panel in the background at login:
// $XDG_CONFIG_HOME/autostart/<app id>.desktop.
#pragma once

#include <QByteArray>
#include <QString>

namespace autostart {

// The entry's path; XDG_CONFIG_HOME unset or not absolute gives ~/.config.
QString EntryPath();
// The entry exists (a link is followed: one pointing nowhere starts nothing).
bool Exists();
// What the entry says: runs `program` with --data-home --background.
QByteArray EntryText(const QString& program);
// Writes the entry for `program`, through a link where the entry is one. "" or what failed.
QString Write(const QString& program);
// Removes the entry. A link is removed, never the file it points at, which may be kept
// elsewhere on purpose. "" or what failed.
QString Remove();

}  // namespace autostart
