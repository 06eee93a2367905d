// A progress bar that moves only when a change shows: a value goes to the bar when it moves the
// bar's fill by at least a pixel, and no more often than the screen refreshes; a value held back
// follows when the frame's time has come, so the bar still ends where it was last put.
#pragma once

class QProgressBar;

void PaceProgress(QProgressBar* bar, int value);
