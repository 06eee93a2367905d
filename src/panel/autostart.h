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
// The entry is ours and in use: its Exec runs `program` (the same file, by path or through PATH)
// with --background, and it is neither Hidden nor disabled (X-GNOME-Autostart-enabled=false).
// Another program's entry, a stale one naming a program that is gone, or one switched off
// elsewhere is not: the menu's check is off, and turning it on writes ours over it.
bool Enabled(const QString& program);
// The same for an entry's text.
bool EntryStarts(const QByteArray& text, const QString& program);
// The program offers the entry at all; the demo does not, so it never takes the panel's place at
// login.
bool Offered();
void SetOffered(bool offered);
// What the entry says: runs `program` with --data-home --background.
QByteArray EntryText(const QString& program);
// Writes the entry for `program`, through a link where the entry is one. "" or what failed.
QString Write(const QString& program);
// Removes the entry. A link is removed, never the file it points at, which may be kept
// elsewhere on purpose. "" or what failed.
QString Remove();

}  // namespace autostart
