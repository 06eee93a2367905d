// printf-style formatting that always prints '.' as the decimal point, whatever the user's locale.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string VFormat(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

// A count with a comma between each group of three digits: "15,990".
std::string Thousands(uint64_t count);

// The first `listed` lines joined by `separator`, and how many more there are: a refusal of ten
// thousand keys stays readable. "a; b; and 15,990 more".
std::string JoinBounded(const std::vector<std::string>& lines, std::string_view separator,
                        size_t listed = 10);

}  // namespace velmora
