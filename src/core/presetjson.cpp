#include "core/presetjson.h"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "core/entrymap.h"
#include "core/format.h"
#include "core/presetnames.h"

namespace velmora {
namespace {

using Json = nlohmann::json;
using Ordered = nlohmann::ordered_json;

// A refusal quotes at most this much of a value or key.
constexpr size_t kLongest = 60;

// A JSON string as JSON writes it, cut after kLongest characters; invalid UTF-8 shows as U+FFFD.
std::string QuotedText(std::string_view text) {
    const bool cut = text.size() > kLongest;
    std::string shown = Json(std::string(text.substr(0, kLongest)))
                            .dump(-1, ' ', false, Json::error_handler_t::replace);
    if (cut) shown.insert(shown.size() - 1, "...");
    return shown;
}

// The line and column (from 1) of byte `at` of `text`.
std::pair<size_t, size_t> LineAndColumn(std::string_view text, size_t at) {
    size_t line = 1, column = 1;
    for (size_t i = 0; i < at && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return {line, column};
}

// Where a text stops being JSON, in words: the line and column, and what stands there.
std::string WhereItBreaks(std::string_view text, size_t byte) {
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return "it is empty";
    // The parser counts the byte it stopped at from 1.
    const size_t at = std::min(byte > 0 ? byte - 1 : 0, text.size());
    const auto [line, column] = LineAndColumn(text, at);
    if (at >= text.size()) return Format("it ends too early, at line %zu", line);
    std::string got(text.substr(at, 12));
    got = got.substr(0, got.find('\n'));
    return Format("unexpected %s at line %zu, column %zu", QuotedText(got).c_str(), line, column);
}

// The byte offset of the `n`th (from 1) bracket that opens an array or object, outside strings.
// Only asked of text the parser has read up to that bracket, so its strings are well formed.
size_t OpeningBracket(std::string_view text, size_t n) {
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if ((c == '[' || c == '{') && --n == 0) {
            return i;
        }
    }
    return text.size();
}

// Reads the document as events, never holding more of it than one preset can use: containers
// deeper than kPresetJsonDepth stop the reading (no recursion or memory grows with the nesting),
// the entries are taken as they come, and every other value is kept only as a short quote. Each
// key costs the same, however many came before it.
class PresetReader final : public nlohmann::json_sax<Json> {
  public:
    // What the document's top level held, besides the entries.
    struct TopValue {
        std::string key;
        std::string shown;
        std::optional<long long> number;
        std::optional<std::string> text;  // a string, whole
    };

    std::vector<GivenEntry> entries;
    std::vector<TopValue> top;
    bool topIsObject = false;
    std::string topShown;  // the document, quoted, when it is no object
    bool hasEntries = false;
    std::string entriesShown;  // the "entries" value, quoted, when it is no object
    std::string duplicate;     // the first key given twice, in words
    size_t tooDeepAt = 0;      // the bracket (counted from 1) that nests too deep, or 0
    size_t parseErrorAt = 0;   // the byte the parser stopped at, when the text is no JSON
    bool parseFailed = false;
    bool numberOverflow = false;

    bool null() override { return Scalar("null", std::nullopt, std::nullopt); }
    bool boolean(bool value) override {
        return Scalar(value ? "true" : "false", std::nullopt, std::nullopt);
    }
    bool number_integer(number_integer_t value) override {
        return Scalar(std::to_string(value), value, std::nullopt);
    }
    bool number_unsigned(number_unsigned_t value) override {
        // Clipped into long long, so that a huge one is still out of range; quoted as given.
        const auto clipped = value > static_cast<uint64_t>(std::numeric_limits<long long>::max())
                                 ? std::numeric_limits<long long>::max()
                                 : static_cast<long long>(value);
        return Scalar(std::to_string(value), clipped, std::nullopt);
    }
    bool number_float(number_float_t, const string_t& raw) override {
        return Scalar(raw.size() > kLongest ? raw.substr(0, kLongest) + "..." : raw, std::nullopt,
                      std::nullopt);
    }
    bool string(string_t& value) override { return Scalar(QuotedText(value), std::nullopt, value); }
    bool binary(binary_t&) override { return Scalar("?", std::nullopt, std::nullopt); }

    bool start_object(std::size_t) override { return Open(true); }
    bool start_array(std::size_t) override { return Open(false); }
    bool end_object() override { return Close(); }
    bool end_array() override { return Close(); }

    bool key(string_t& name) override {
        Frame& frame = open_.back();
        if (!frame.keys.insert(name).second && duplicate.empty()) {
            duplicate = QuotedText(name) + " is given twice" +
                        (open_.size() > 1 ? " in " + QuotedText(frame.key) : std::string());
        }
        frame.pendingKey = name;
        Append(QuotedText(name), true);
        return true;
    }

    bool parse_error(std::size_t position, const std::string&,
                     const nlohmann::detail::exception& problem) override {
        parseFailed = true;
        parseErrorAt = position;
        // The parser's code for a number beyond a double's range.
        constexpr int kNumberOverflow = 406;
        numberOverflow = problem.id == kNumberOverflow;
        return false;
    }

  private:
    struct Frame {
        bool object = false;
        std::string key;  // the key it is the value of, in its parent
        std::unordered_set<std::string> keys;
        std::string pendingKey;
        std::string shown;  // the container as JSON, cut once it is long enough to quote
        bool afterKey = false;
    };

    // Adds a value's or a key's text to the quote of the innermost container; a closed container
    // adds its own quote to its parent's as it closes.
    void Append(const std::string& text, bool isKey) {
        Frame& frame = open_.back();
        if (frame.shown.size() <= kLongest) {
            if (!frame.shown.empty() && !frame.afterKey) frame.shown += ',';
            frame.shown += text;
            if (isKey) frame.shown += ':';
        }
        frame.afterKey = isKey;
    }

    // Where a value lands: the entries, the top level, or only the quotes of its containers.
    bool Scalar(const std::string& shown, std::optional<long long> number,
                std::optional<std::string> text) {
        if (open_.empty()) {
            topShown = shown;
            return true;
        }
        Append(shown, false);
        if (InEntries()) {
            entries.push_back(
                {open_.back().pendingKey, number, shown, QuotedText(open_.back().pendingKey)});
        } else if (open_.size() == 1 && topIsObject) {
            TopKey(open_.back().pendingKey, shown, false);
            top.push_back({open_.back().pendingKey, shown, number, std::move(text)});
        }
        return true;
    }

    // Notes an "entries" key of the top level, and what it holds when that is no object.
    void TopKey(const std::string& key, const std::string& shown, bool object) {
        if (key != "entries") return;
        hasEntries = true;
        if (!object) entriesShown = shown;
    }

    bool InEntries() const {
        return open_.size() == 2 && open_[0].object && open_[1].object && open_[1].key == "entries";
    }

    bool Open(bool object) {
        ++opened_;
        if (open_.size() >= kPresetJsonDepth) {
            tooDeepAt = opened_;
            return false;
        }
        Frame frame;
        frame.object = object;
        if (open_.empty()) {
            topIsObject = object;
        } else {
            frame.key = open_.back().pendingKey;
        }
        open_.push_back(std::move(frame));
        return true;
    }

    bool Close() {
        Frame frame = std::move(open_.back());
        open_.pop_back();
        std::string shown = frame.object ? "{" + frame.shown + "}" : "[" + frame.shown + "]";
        if (shown.size() > kLongest) shown = shown.substr(0, kLongest) + "...";
        if (open_.empty()) {
            topShown = shown;
            return true;
        }
        Append(shown, false);
        if (open_.size() == 1 && topIsObject) {
            TopKey(frame.key, shown, frame.object);
            top.push_back({frame.key, shown, std::nullopt, std::nullopt});
        }
        return true;
    }

    std::vector<Frame> open_;
    size_t opened_ = 0;
};

}  // namespace

std::string PresetToJson(int preset, std::string_view latin1Name, const uint8_t* record) {
    Ordered entries = Ordered::object();
    for (const EntryRef& ref : PresetEntries()) {
        entries[ref.Name()] = ShownValue(ref, EntryValue(record, ref));
    }
    const Ordered doc = {
        {"preset", preset}, {"name", Latin1ToUtf8(latin1Name)}, {"entries", entries}};
    return doc.dump(2) + "\n";
}

std::string PresetSizeProblem(size_t size) {
    if (size <= kPresetJsonLimit) return "";
    return "the preset is larger than 1 MiB (" + Thousands(kPresetJsonLimit) +
           " bytes), which no preset needs";
}

PresetFromJson PresetFromJsonText(std::string_view text) {
    PresetFromJson out;
    out.error = PresetSizeProblem(text.size());
    if (!out.error.empty()) return out;
    PresetReader reader;
    Json::sax_parse(text.begin(), text.end(), &reader);
    if (reader.tooDeepAt != 0) {
        const auto [line, column] = LineAndColumn(text, OpeningBracket(text, reader.tooDeepAt));
        out.error = Format("the preset is nested more than %zu levels at line %zu, column %zu",
                           kPresetJsonDepth, line, column);
        return out;
    }
    if (reader.parseFailed && reader.numberOverflow) {
        const auto [line, column] = LineAndColumn(text, reader.parseErrorAt);
        out.error = Format(
            "the preset holds a number too large to read, ending at line %zu, "
            "column %zu",
            line, column);
        return out;
    }
    if (reader.parseFailed) {
        out.error = "the preset is not JSON: " + WhereItBreaks(text, reader.parseErrorAt);
        return out;
    }
    if (!reader.duplicate.empty()) {
        out.error = "the preset gives a key twice: " + reader.duplicate;
        return out;
    }
    if (!reader.topIsObject) {
        out.error = "the preset: expected a JSON object, got " + reader.topShown;
        return out;
    }
    if (!reader.hasEntries) {
        out.error = "the preset has no \"entries\"";
        return out;
    }
    if (!reader.entriesShown.empty()) {
        out.error =
            "entries: expected an object of entry names and values, got " + reader.entriesShown;
        return out;
    }
    for (const PresetReader::TopValue& value : reader.top) {
        if (value.key == "entries") {
            CheckedEntries checked = CheckGivenEntries(reader.entries, true);
            out.values = std::move(checked.values);
            std::move(checked.refused.begin(), checked.refused.end(),
                      std::back_inserter(out.refused));
        } else if (value.key == "name") {
            std::string latin1;
            if (value.text && value.text->empty()) {
                // No name, as a preset of a bank without a names file is exported.
            } else if (!value.text) {
                out.refused.push_back("name: expected a text, got " + value.shown);
            } else if (const std::string problem = CheckPresetName(*value.text, latin1);
                       problem.empty()) {
                out.name = latin1;
            } else {
                out.refused.push_back("name: " + problem);
            }
        } else if (value.key == "preset") {
            if (value.number && *value.number >= 0 && *value.number < kPresetCount) {
                out.preset = static_cast<int>(*value.number);
            } else {
                out.refused.push_back("preset: expected 0 to 99, got " + value.shown);
            }
        } else {
            out.refused.push_back("unknown key " + QuotedText(value.key));
        }
    }
    return out;
}

}  // namespace velmora
