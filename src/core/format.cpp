/*
 * Builds texts for labels and messages: printf formatting in the C locale, counts with commas and
 * lists cut to a bounded length. Format passes its arguments to VFormat, and JoinBounded writes
 * the number of lines left out with Thousands.
 */
#include "core/format.h"

#include <locale.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace velmora {

std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = VFormat(format, args);
    va_end(args);
    return text;
}

std::string VFormat(const char* format, va_list args) {
    // The C locale only for this call, so labels and texts read the same in every locale and no
    // other thread sees the change.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    const locale_t previous = uselocale(cLocale);
    char buffer[256];
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    // Put back before any return, or the thread would stay in the C locale.
    uselocale(previous);
    if (n < 0) return {};
    // vsnprintf returns the length the whole text needs, so a text of 300 bytes gives n = 300 and
    // is cut to 255.
    return std::string(buffer, static_cast<size_t>(n) < sizeof buffer ? static_cast<size_t>(n)
                                                                      : sizeof buffer - 1);
}

std::string Thousands(uint64_t count) {
    std::string digits = std::to_string(count);
    // Works from the right: 1234567 becomes 1234,567 and then 1,234,567.
    for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
    return digits;
}

std::string JoinBounded(const std::vector<std::string>& lines, std::string_view separator,
                        size_t listed) {
    std::string text;
    const size_t shown = std::min(lines.size(), listed);
    for (size_t i = 0; i < shown; ++i) {
        if (i > 0) text += separator;
        text += lines[i];
    }
    if (lines.size() > shown) {
        text += separator;
        text += "and " + Thousands(lines.size() - shown) + " more";
    }
    return text;
}

}  // namespace velmora
