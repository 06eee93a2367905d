// The running panel as velmoractl sees it: while one runs in the session, it is the only writer
// of the processor and of its bank, and the commands that change them go through it. Qt-free:
// the session bus is reached in panelclient, which only the program links.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ctl {

// The version of the panel's interface and of velmoractl's JSON, in every --json output.
inline constexpr int kApiVersion = 1;

struct PanelStatus {
    bool connected = false;
    uint32_t chip = 0, firmware = 0;
    std::array<uint32_t, 16> filters{};
    int preset = 0;  // shown in the window
    bool edited = false;
    std::string bankFolder;
};

// Each call returns "" or the panel's refusal, one line per refused part.
class Panel {
  public:
    virtual ~Panel() = default;
    virtual std::string Status(PanelStatus& out) = 0;
    // An edit of the window's pages, as if the user moved each control.
    virtual std::string SetEntries(const std::vector<std::pair<std::string, int>>& entries) = 0;
    // Shows `preset` in the window; refused over unsaved edits.
    virtual std::string LoadPreset(int preset) = 0;
    virtual std::string ImportPreset(const std::string& json) = 0;
    virtual std::string SavePreset() = 0;
    virtual std::string RenamePreset(int preset, const std::string& utf8Name) = 0;
    // Ends the panel; refused over unsaved edits unless `keepEdits` (kept for its next start).
    virtual std::string Quit(bool keepEdits) = 0;
};

}  // namespace ctl
