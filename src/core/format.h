// printf-style formatting that always prints '.' as the decimal point, whatever the user's locale.
#pragma once

#include <cstdarg>
#include <string>

namespace velmora {

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string VFormat(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

}  // namespace velmora
