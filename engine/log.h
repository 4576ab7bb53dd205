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

// Installs the sink of all channels (nullptr restores the process's standard streams). The sink
// must outlive its use.
void SetLogSink(LogSink* sink);
LogSink& CurrentLogSink();
// Installs a sink for one channel's trace only, taking precedence over SetLogSink's for that
// channel (nullptr: back to SetLogSink's). Invalid channels are ignored. The sink must outlive its use.
void SetChannelLogSink(int channel, LogSink* sink);
// The sink that channel's trace goes to.
LogSink& ChannelLogSink(int channel);

// The channel whose trace the calling thread writes without naming a channel (WriteErrorStream):
// a front end that runs updates on several worker threads binds each to its channel for the
// duration of the update. Unbound threads write to SetLogSink's sink. -1 unbinds.
void BindThreadToChannel(int channel);
int ThreadChannel();

// Formats and writes to the error stream without any gate (the link's own messages, whose gate
// is serialTraceLevel, use this after testing it), through the sink of the calling thread's channel.
void WriteErrorStream(const char* format, ...) FENNWICK_PRINTF_FORMAT(1, 2);

void LogError(int channel, const char* format, ...) FENNWICK_PRINTF_FORMAT(2, 3);
void LogInfo(int channel, const char* format, ...) FENNWICK_PRINTF_FORMAT(2, 3);

}  // namespace fennwick
