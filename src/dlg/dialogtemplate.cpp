/*
 * Turns the text form of dialog templates and string tables into plain structures. ParseTemplate
 * and ParseStrings both hand their text to ForEachLine, which splits it into lines and tokens and
 * passes the lines that carry content to a callback; the callback checks the fields and fills the
 * result. The first fault stops the whole parse: its reason travels back through `why`, gets its
 * line number in Fail, and the caller receives nothing rather than a partial result.
 */
#include "dlg/dialogtemplate.h"

#include <charconv>
#include <map>

namespace dlg {
namespace {

// Remembers whether the token was quoted, since the text alone cannot tell: a quoted "12" is
// refused as a number, and an empty quoted string is still a token.
struct Token {
    std::string text;
    bool quoted = false;
};

// Splits one line into blank-separated tokens; quoted strings keep their blanks.
bool Tokenize(std::string_view line, std::vector<Token>& out, std::string& why) {
    size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        // The carriage return counts as a blank because ForEachLine cuts only at the line feed;
        // lines ending in CR LF thus parse like the others.
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
            continue;
        }
        Token t;
        if (c == '"') {
            t.quoted = true;
            ++i;
            bool closed = false;
            while (i < line.size()) {
                char d = line[i++];
                // A backslash may stand only before a quote or another backslash. One that ends
                // the line leaves the loop with `closed` still false, so it is reported as an
                // unterminated string.
                if (d == '\\') {
                    if (i >= line.size()) break;
                    d = line[i++];
                    if (d != '"' && d != '\\') {
                        why = "unknown escape";
                        return false;
                    }
                    t.text.push_back(d);
                } else if (d == '"') {
                    closed = true;
                    break;
                } else {
                    t.text.push_back(d);
                }
            }
            if (!closed) {
                why = "unterminated string";
                return false;
            }
        } else {
            // A bare word runs to the next blank, so a quote inside it is an ordinary character. A
            // closing quote ends its token at once: `"a"b` gives two tokens.
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
                t.text.push_back(line[i++]);
            }
        }
        out.push_back(std::move(t));
    }
    return true;
}

// Accepts a token only when from_chars uses up all of it: `12` and `-3` pass, while `12px`, `+3`
// and numbers beyond the range of int fail. After a failure `v` may still have changed (12 for
// `12px`), so callers must not use it.
bool ToInt(const Token& t, int& v) {
    if (t.quoted || t.text.empty()) return false;
    const char* b = t.text.data();
    const char* e = b + t.text.size();
    auto r = std::from_chars(b, e, v);
    return r.ec == std::errc() && r.ptr == e;
}

// ParseTemplate refuses a control line whose first word is not in this table, so a new ControlKind
// needs an entry here too. Matching is exact, case included.
const std::map<std::string, ControlKind, std::less<>>& Kinds() {
    static const std::map<std::string, ControlKind, std::less<>> k = {
        {"static", ControlKind::Static},     {"groupbox", ControlKind::GroupBox},
        {"button", ControlKind::Button},     {"defbutton", ControlKind::DefButton},
        {"checkbox", ControlKind::CheckBox}, {"combobox", ControlKind::ComboBox},
        {"trackbar", ControlKind::TrackBar}, {"progress", ControlKind::Progress},
        {"tab", ControlKind::Tab},           {"edit", ControlKind::Edit},
        {"icon", ControlKind::Icon},
    };
    return k;
}

const std::map<std::string, uint32_t, std::less<>>& ControlFlags() {
    static const std::map<std::string, uint32_t, std::less<>> f = {
        {"hidden", kHidden},     {"disabled", kDisabled}, {"sort", kSort},
        {"dropdown", kDropDown}, {"vscroll", kVScroll},   {"both", kBothSides},
        {"noticks", kNoTicks},   {"border", kBorder},     {"readonly", kReadOnly},
        {"tabstop", kTabStop},   {"noprefix", kNoPrefix},
    };
    return f;
}

// Kept apart from the control flags because the bits overlap: kSysMenu and kHidden are both bit 0.
const std::map<std::string, uint32_t, std::less<>>& DialogFlags() {
    static const std::map<std::string, uint32_t, std::less<>> f = {
        {"sysmenu", kSysMenu},
        {"modalframe", kModalFrame},
        {"appwindow", kAppWindow},
        {"visible", kVisible},
    };
    return f;
}

// Returns false in every case, so a caller can report and stop in one statement.
bool Fail(std::string* error, size_t lineNo, const std::string& why) {
    if (error) *error = "line " + std::to_string(lineNo) + ": " + why;
    return false;
}

// Stops at the first line that does not split or that `f` refuses. Line numbers start at 1 and
// count skipped lines too, so they match the text as an editor shows it.
template <typename F>
bool ForEachLine(std::string_view text, std::string* error, F&& f) {
    size_t lineNo = 0;
    size_t pos = 0;
    // For "a\n" the size is 2: the first pass leaves `pos` at 2, the second sees an empty last
    // line and sets it to 3, which ends the loop. substr allows a start equal to the size.
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        ++lineNo;
        pos = end + 1;
        std::vector<Token> tokens;
        std::string why;
        if (!Tokenize(line, tokens, why)) return Fail(error, lineNo, why);
        if (tokens.empty() || (!tokens[0].quoted && tokens[0].text[0] == '#')) continue;
        if (!f(tokens, why)) return Fail(error, lineNo, why);
    }
    return true;
}

}  // namespace

// The first match in template order wins when controls share a number. The pointer leads into
// `controls`, so changing that vector can invalidate it.
const ControlTemplate* DialogTemplate::Find(int controlId) const {
    for (const auto& c : controls) {
        if (c.id == controlId) return &c;
    }
    return nullptr;
}

std::optional<DialogTemplate> ParseTemplate(std::string_view text, std::string* error) {
    DialogTemplate t;
    bool haveDialog = false;
    // `haveDialog` gives the callback two states: the first line with content must be the dialog
    // line, and each later one is read as a control, so a second dialog line fails as an unknown
    // kind.
    const bool ok = ForEachLine(text, error, [&](const std::vector<Token>& tk, std::string& why) {
        if (!haveDialog) {
            // dialog <number> <popup|child> "<caption>" <cx> <cy> "<font>" <points> [flags]
            if (tk.size() < 8 || tk[0].text != "dialog" || tk[0].quoted) {
                why = "expected a dialog line first";
                return false;
            }
            if (!ToInt(tk[1], t.id) || !ToInt(tk[4], t.cx) || !ToInt(tk[5], t.cy) ||
                !ToInt(tk[7], t.pointSize) || !tk[3].quoted || !tk[6].quoted) {
                why = "malformed dialog line";
                return false;
            }
            if (tk[2].text == "child") {
                t.child = true;
            } else if (tk[2].text != "popup") {
                why = "dialog must be popup or child";
                return false;
            }
            t.caption = tk[3].text;
            t.fontFace = tk[6].text;
            // Flags may come in any order, and repeating one changes nothing: `sysmenu visible`
            // gives 1 | 8 = 9.
            for (size_t i = 8; i < tk.size(); ++i) {
                auto f = DialogFlags().find(tk[i].text);
                if (f == DialogFlags().end() || tk[i].quoted) {
                    why = "unknown dialog flag " + tk[i].text;
                    return false;
                }
                t.flags |= f->second;
            }
            haveDialog = true;
            return true;
        }
        // <kind> <number> "<text>" <x> <y> <cx> <cy> [flags]
        ControlTemplate c;
        auto k = Kinds().find(tk[0].text);
        if (k == Kinds().end() || tk[0].quoted) {
            why = "unknown control kind " + tk[0].text;
            return false;
        }
        c.kind = k->second;
        // The size test must stay first: it guards the unchecked indexes up to tk[6].
        if (tk.size() < 7 || !ToInt(tk[1], c.id) || !tk[2].quoted || !ToInt(tk[3], c.x) ||
            !ToInt(tk[4], c.y) || !ToInt(tk[5], c.cx) || !ToInt(tk[6], c.cy)) {
            why = "malformed control line";
            return false;
        }
        c.text = tk[2].text;
        for (size_t i = 7; i < tk.size(); ++i) {
            auto f = ControlFlags().find(tk[i].text);
            if (f == ControlFlags().end() || tk[i].quoted) {
                why = "unknown control flag " + tk[i].text;
                return false;
            }
            c.flags |= f->second;
        }
        t.controls.push_back(std::move(c));
        return true;
    });
    if (!ok) return std::nullopt;
    // Reached when the text holds only blank lines and comments; no line is at fault, so the
    // message carries no number.
    if (!haveDialog) {
        if (error) *error = "no dialog line";
        return std::nullopt;
    }
    return t;
}

// Pairs keep the order of the text, repeated numbers included. Text without entries yields an
// empty list, which is a success and differs from nullopt.
std::optional<std::vector<std::pair<int, std::string>>> ParseStrings(std::string_view text,
                                                                     std::string* error) {
    std::vector<std::pair<int, std::string>> out;
    const bool ok = ForEachLine(text, error, [&](const std::vector<Token>& tk, std::string& why) {
        int id = 0;
        if (tk.size() != 2 || !ToInt(tk[0], id) || !tk[1].quoted) {
            why = "expected <number> \"<text>\"";
            return false;
        }
        out.emplace_back(id, tk[1].text);
        return true;
    });
    if (!ok) return std::nullopt;
    return out;
}

}  // namespace dlg
