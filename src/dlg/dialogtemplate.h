// Dialog templates as data: one dialog line and one line per control, positions and sizes in
// dialog units. Parsing is free of Qt.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dlg {

enum class ControlKind {
    Static,
    GroupBox,
    Button,
    DefButton,
    CheckBox,
    ComboBox,
    TrackBar,
    Progress,
    Tab,
    Edit,
    Icon,
};

enum ControlFlag : uint32_t {
    kHidden = 1u << 0,
    kDisabled = 1u << 1,
    kSort = 1u << 2,
    kDropDown = 1u << 3,
    kVScroll = 1u << 4,
    kBothSides = 1u << 5,
    kNoTicks = 1u << 6,
    kBorder = 1u << 7,
    kReadOnly = 1u << 8,
    kTabStop = 1u << 9,
    kNoPrefix = 1u << 10,
};

enum DialogFlag : uint32_t {
    kSysMenu = 1u << 0,
    kModalFrame = 1u << 1,
    kAppWindow = 1u << 2,
    kVisible = 1u << 3,
};

struct ControlTemplate {
    ControlKind kind = ControlKind::Static;
    int id = -1;
    std::string text;  // UTF-8
    int x = 0, y = 0, cx = 0, cy = 0;
    uint32_t flags = 0;
};

struct DialogTemplate {
    int id = 0;
    bool child = false;
    std::string caption;
    int cx = 0, cy = 0;
    std::string fontFace;
    int pointSize = 8;
    uint32_t flags = 0;
    std::vector<ControlTemplate> controls;

    const ControlTemplate* Find(int controlId) const;
};

// Returns the template, or nothing with `error` naming the line and the fault.
std::optional<DialogTemplate> ParseTemplate(std::string_view text, std::string* error = nullptr);

// The string table: lines of `<number> "<text>"`.
std::optional<std::vector<std::pair<int, std::string>>> ParseStrings(std::string_view text,
                                                                     std::string* error = nullptr);

}  // namespace dlg
