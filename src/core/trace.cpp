/*
 * Formats a trace line and passes it to one process-wide sink, or to stderr when none is set. A
 * single mutex guards the sink, and Emit calls the sink with it held, so a sink must not call Emit
 * or SetSink itself.
 */
#include "core/trace.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

namespace trace {
namespace {
std::mutex& SinkMutex() {
    static std::mutex m;
    return m;
}
Sink& CurrentSink() {
    static Sink s;
    return s;
}
}  // namespace

void SetSink(Sink sink) {
    std::lock_guard<std::mutex> lock(SinkMutex());
    CurrentSink() = std::move(sink);
}

void Emit(const char* file, int line, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The measuring pass uses up its va_list, so it gets a copy and args stays fresh for the
    // second pass.
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (n > 0) {
        std::vector<char> buf(static_cast<size_t>(n) + 1);
        std::vsnprintf(buf.data(), buf.size(), format, args);
        text.assign(buf.data(), static_cast<size_t>(n));
    }
    va_end(args);

    std::lock_guard<std::mutex> lock(SinkMutex());
    if (CurrentSink()) {
        CurrentSink()(Line{file, line, text});
    } else {
        std::fprintf(stderr, "%s(%d): %s", file, line, text.c_str());
        if (text.empty() || text.back() != '\n') std::fputc('\n', stderr);
    }
}

}  // namespace trace
