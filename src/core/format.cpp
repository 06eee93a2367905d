#include "core/format.h"

#include <locale.h>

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
    uselocale(previous);
    if (n < 0) return {};
    return std::string(buffer, static_cast<size_t>(n) < sizeof buffer ? static_cast<size_t>(n)
                                                                      : sizeof buffer - 1);
}

}  // namespace velmora
