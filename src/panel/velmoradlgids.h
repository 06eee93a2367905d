// The main window's control numbers and timings, shared by its set-up, tick and preset files.
#pragma once

namespace velmoradlg {
constexpr int kTabControl = 1000;
constexpr int kProgressBar = 1024;
constexpr int kPresetList = 1025;
constexpr int kSave = 1026;
constexpr int kDownLoad = 1027;
constexpr int kFirst = 1079;
constexpr int kPrevious = 1080;
constexpr int kNext = 1081;
constexpr int kLast = 1082;
constexpr int kNotes = 1028;
constexpr int kStatusLine = 1077;
constexpr unsigned kPollTimer = 1;
constexpr int kPollPeriodMs = 300;
constexpr int kProgressShownFromMs = 10;
// Unsaved edits reach the recovery file at most this often.
constexpr int kKeepEditsMs = 300;

}  // namespace velmoradlg
