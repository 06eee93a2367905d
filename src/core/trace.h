// Debug trace lines: printf-style texts tagged with the program's source file and line.
// Compiled in only when VELMORA_TRACE is defined (debug builds); release builds emit nothing.
#pragma once

#include <functional>
#include <string>

namespace trace {

struct Line {
    std::string file;  // e.g. "src/usb", "src/noisegatedlg"
    int line = 0;
    std::string text;  // the formatted text, exactly as the format produced it
};

using Sink = std::function<void(const Line&)>;

// Replaces the sink (stderr by default); an empty sink restores stderr. Thread-safe.
void SetSink(Sink sink);

// True when this build emits trace lines at all.
constexpr bool Enabled() {
#ifdef VELMORA_TRACE
    return true;
#else
    return false;
#endif
}

void Emit(const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

}  // namespace trace

#ifdef VELMORA_TRACE
#define TRACE(...) ::trace::Emit(TRACE_FILE, __LINE__, __VA_ARGS__)
#else
#define TRACE(...) ((void)0)
#endif
