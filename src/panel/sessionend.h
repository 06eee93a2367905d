// How the window learns that the program is being ended from outside: SIGTERM and SIGHUP (a
// shutdown, a closed terminal, a kill) and the desktop session's end. Either way unsaved edits are
// kept for the next start rather than lost.
#pragma once

class CVelmoraDlg;

// Routes SIGTERM and SIGHUP and the session manager's requests to `window` for as long as it
// lives. Call once, after the QApplication is made.
void EndWindowGracefully(CVelmoraDlg& window);
