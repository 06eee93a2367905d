/*
 * Turns the entry values of two pages into a small text per processor identity and back, and keeps
 * each text in a file of its own. Writing goes from the panel state through the entry list to
 * lines of text, which are handed to a writer held for that identity. Reading goes the other way
 * and takes nothing on trust: the header and identity must match, and a bad entry line is dropped
 * while the others are still used. The file name is derived from the identity, so the search for
 * the latest file can check one against the other. Reads go straight to disk and do not consult
 * the pending writes, so a write just asked for may not show until it has been flushed.
 */
#include "session/devicevalues.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cctype>
#include <charconv>
#include <filesystem>
#include <system_error>

#include "core/entrymap.h"
#include "core/safefile.h"

namespace velmora {

namespace {

// Compared as a whole with a file's first line, so changing this text makes every file already
// written unreadable here.
constexpr std::string_view kFirstLine = "velmora processor values 1";
constexpr std::string_view kPrefix = "processor-";
constexpr std::string_view kSuffix = ".values";

// The canceller's request is matched by position, as index kFbcEntries - 1, so a change to that
// page's order or count changes what is left out.
bool IsOneShot(EntryRef ref) {
    return (ref.page == kPageEq && ref.entry == kEqStore) ||
           (ref.page == kPageFbc && ref.entry == kFbcEntries - 1);
}

// The next line of `text` from `at`, without its end; false at the end.
bool NextLine(std::string_view text, size_t& at, std::string_view& line) {
    // With "a\nb" the calls give "a" (at becomes 2), then "b" (at becomes 3, the size), then
    // false. A final newline therefore yields no extra empty line.
    if (at >= text.size()) return false;
    const size_t end = text.find('\n', at);
    line = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    at = end == std::string_view::npos ? text.size() : end + 1;
    return true;
}

std::optional<std::string> ReadText(const std::string& path) {
    const ReadResult read = ReadFileGuarded(path, kDeviceValuesLimit);
    if (!read.Ok()) return std::nullopt;
    return std::string(read.bytes.begin(), read.bytes.end());
}

// The identity a file says it is for, when it is one of these files.
std::optional<std::string> IdentityIn(std::string_view text) {
    size_t at = 0;
    std::string_view first, second;
    if (!NextLine(text, at, first) || first != kFirstLine || !NextLine(text, at, second) ||
        second.substr(0, 9) != "identity ") {
        return std::nullopt;
    }
    // The 9 is the length of "identity " with its space; the rest of the line is taken as it
    // stands, spaces included.
    return std::string(second.substr(9));
}

}  // namespace

const std::vector<EntryRef>& DeviceEntries() {
    // Built once, on the first call. The order, equaliser page first, is also the order of the
    // values and lines made from it, and Keep's comparison depends on it staying the same.
    static const std::vector<EntryRef> entries = [] {
        std::vector<EntryRef> all;
        for (int page : {kPageEq, kPageFbc}) {
            const PageTable& table = TableOf(page);
            for (int e = 0; e < static_cast<int>(table.entries.size()); ++e) {
                const EntryRef ref{page, e};
                if (!IsOneShot(ref)) all.push_back(ref);
            }
        }
        return all;
    }();
    return entries;
}

EntryValues DeviceValuesOf(const PanelState& state) {
    EntryValues values;
    for (const EntryRef& ref : DeviceEntries()) values.emplace_back(ref, StateValue(state, ref));
    return values;
}

std::string DeviceValuesText(std::string_view identity, const EntryValues& values) {
    std::string text(kFirstLine);
    text += "\nidentity ";
    text += identity;
    text += '\n';
    for (const auto& [ref, value] : values) {
        text += ref.Name() + ' ' + std::to_string(value) + '\n';
    }
    return text;
}

std::optional<EntryValues> ParseDeviceValues(std::string_view text, std::string_view identity) {
    const std::optional<std::string> said = IdentityIn(text);
    if (!said || *said != identity) return std::nullopt;
    size_t at = 0;
    std::string_view line;
    // Steps over the two header lines, which IdentityIn has already found to be there.
    NextLine(text, at, line);
    NextLine(text, at, line);
    EntryValues values;
    while (NextLine(text, at, line)) {
        const size_t space = line.find(' ');
        if (space == std::string_view::npos) continue;
        const std::optional<EntryRef> ref = FindEntry(std::string(line.substr(0, space)));
        // Entries that presets keep are refused as well, so a file edited by hand cannot bring
        // back a value that belongs to a preset.
        if (!ref || IsOneShot(*ref) || ref->InPresets()) continue;
        const std::string_view number = line.substr(space + 1);
        int value = 0;
        const auto [end, error] =
            std::from_chars(number.data(), number.data() + number.size(), value);
        // The number must fill the rest of the line: "12" is taken, while "12x", "12 " and an
        // empty number are skipped.
        if (error != std::errc() || end != number.data() + number.size()) continue;
        if (!RangeError(*ref, value).empty()) continue;
        // When an entry is named twice, its first valid line wins.
        bool again = false;
        for (const auto& kept : values) again = again || kept.first == *ref;
        if (!again) values.emplace_back(*ref, value);
    }
    return values;
}

DeviceValues::DeviceValues(std::string folder) : folder_(std::move(folder)) {}

DeviceValues::~DeviceValues() = default;  // each writer ends its last write first

std::string DeviceValues::PathOf(std::string_view identity) const {
    std::string name(kPrefix);
    for (const char c : identity) {
        // The cast keeps bytes from 0x80 up from reaching isalnum as negative numbers, which is
        // undefined.
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || c == '-' || c == '_') {
            name += c;
        } else {
            // ':' is 0x3A, so "a:1" gives "processor-a%3A1.values". '/' is escaped too, which
            // keeps the file in the folder, and so is '%', which keeps two identities from sharing
            // a name.
            static const char* const kHex = "0123456789ABCDEF";
            name += '%';
            name += kHex[u >> 4];
            name += kHex[u & 15];
        }
    }
    name += kSuffix;
    return folder_ + "/" + name;
}

std::optional<EntryValues> DeviceValues::Read(std::string_view identity) const {
    const std::optional<std::string> text = ReadText(PathOf(identity));
    if (!text) return std::nullopt;
    return ParseDeviceValues(*text, identity);
}

std::optional<std::pair<std::string, EntryValues>> DeviceValues::ReadLatest() const {
    std::optional<std::pair<std::string, EntryValues>> latest;
    struct timespec newest {};
    DIR* dir = ::opendir(folder_.c_str());
    if (dir == nullptr) return latest;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name.substr(0, kPrefix.size()) != kPrefix || name.size() < kSuffix.size() ||
            name.substr(name.size() - kSuffix.size()) != kSuffix) {
            continue;
        }
        const std::string path = folder_ + "/" + std::string(name);
        struct stat st {};
        // lstat does not follow links, so a symbolic link is passed over even when it points to a
        // regular file.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        const bool newer =
            !latest || st.st_mtim.tv_sec > newest.tv_sec ||
            (st.st_mtim.tv_sec == newest.tv_sec && st.st_mtim.tv_nsec > newest.tv_nsec);
        // On equal times, compared to the nanosecond, the file found first stays.
        if (!newer) continue;
        const std::optional<std::string> text = ReadText(path);
        const std::optional<std::string> identity = text ? IdentityIn(*text) : std::nullopt;
        // A copy under another name is passed over, since Read would not find it by its identity.
        if (!identity || PathOf(*identity) != path) continue;
        if (std::optional<EntryValues> values = ParseDeviceValues(*text, *identity)) {
            latest.emplace(*identity, std::move(*values));
            // Moved on only once the file has parsed, so a newer but unusable file does not hide
            // an older good one.
            newest = st.st_mtim;
        }
    }
    ::closedir(dir);
    return latest;
}

void DeviceValues::Keep(const std::string& identity, const EntryValues& values) {
    Kept& kept = kept_[identity];
    // `written` is set before the outcome of the write is known, so equal values are skipped only
    // while the writer reports no error; after a failure the same values are put again.
    if (kept.writer && kept.written == values && kept.writer->LastError().empty()) return;
    if (!kept.writer) {
        kept.writer = std::make_unique<LatestFileWriter>(
            PathOf(identity), [](const std::string& path, const std::vector<uint8_t>& bytes) {
                std::error_code failed;  // a folder that cannot be made fails the write
                std::filesystem::create_directories(std::filesystem::path(path).parent_path(),
                                                    failed);
                return WriteFileSafely(path, bytes);
            });
    }
    kept.written = values;
    const std::string text = DeviceValuesText(identity, values);
    kept.writer->Put(std::vector<uint8_t>(text.begin(), text.end()));
}

void DeviceValues::Flush() {
    // Keep gives every entry of the map its writer, so the pointer needs no test here.
    for (auto& [identity, kept] : kept_) kept.writer->Flush();
}

std::string DeviceValues::LastError(const std::string& identity) const {
    // Uses find because operator[] would add an entry without a writer, which Flush would then
    // dereference.
    const auto it = kept_.find(identity);
    return it == kept_.end() ? std::string() : it->second.writer->LastError();
}

}  // namespace velmora
