// The engine's trace: LogInfo to standard output, LogError to standard error, each gated by the
// channel's logLevel, through a sink that front ends and tests may replace. The serial link and
// the AT exchange write their own messages to the error stream through the same sink.
#pragma once

#include <cstddef>

#include "common/compiler.h"

namespace fennwick {

enum class LogStream { Out, Err };

class LogSink {
public:
    virtual ~LogSink() = default;
    // Writes bytes to the stream and flushes it. May be called from any thread.
    virtual void Write(LogStream stream, const char* bytes, size_t count) = 0;
};

// Installs a sink (nullptr restores the process's standard streams). The sink must outlive its use.
void SetLogSink(LogSink* sink);
LogSink& CurrentLogSink();

// Formats and writes to the error stream without any gate (the link's own messages, whose gate
// is serialTraceLevel, use this after testing it).
void WriteErrorStream(const char* format, ...) FENNWICK_PRINTF_FORMAT(1, 2);

void LogError(int channel, const char* format, ...) FENNWICK_PRINTF_FORMAT(2, 3);
void LogInfo(int channel, const char* format, ...) FENNWICK_PRINTF_FORMAT(2, 3);

}  // namespace fennwick
