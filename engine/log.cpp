#include "engine/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "common/compiler.h"
#include "engine/channel_context.h"
#include "engine/channel_run.h"

namespace fennwick {

namespace {

constexpr int32_t kInfoGate = 1;
constexpr int32_t kErrorGate = 2;

class StandardStreamsSink final : public LogSink {
public:
    void Write(LogStream stream, const char* bytes, size_t count) override {
        std::FILE* file = stream == LogStream::Out ? stdout : stderr;
        std::fwrite(bytes, 1, count, file);
        std::fflush(file);
    }
};

StandardStreamsSink standardStreams;
std::atomic<LogSink*> installedSink{nullptr};
thread_local int threadChannel = -1;

// Formats into a local buffer (a larger one only for long texts) and hands the bytes to the sink
// of `channel` (-1: the sink of all channels).
void WriteFormatted(int channel, LogStream stream, const char* format, va_list args) {
    char small[512];
    va_list again;
    // The first vsnprintf uses up args, so the second pass over a long text needs its own copy.
    va_copy(again, args);
    FENNWICK_FORMAT_FROM_VARIABLE_BEGIN
    int length = std::vsnprintf(small, sizeof small, format, args);
    if (length < 0) {
        va_end(again);
        return;
    }
    // The returned length excludes the NUL: 511 bytes still fit, while 512 would lose the last one
    // and take the second pass.
    if (static_cast<size_t>(length) < sizeof small) {
        ChannelLogSink(channel).Write(stream, small, static_cast<size_t>(length));
    } else {
        std::string large(static_cast<size_t>(length) + 1, '\0');
        std::vsnprintf(large.data(), large.size(), format, again);
        ChannelLogSink(channel).Write(stream, large.data(), static_cast<size_t>(length));
    }
    FENNWICK_FORMAT_FROM_VARIABLE_END
    va_end(again);
}

// The channel is tested first because Channel indexes its table unchecked; an invalid channel logs
// nothing.
bool LevelAtLeast(int channel, int32_t gate) { return IsValidChannel(channel) && Channel(channel).logLevel >= gate; }

}  // namespace

// Pairs with the acquire load in CurrentLogSink: a thread that sees the pointer also sees the sink
// as set up before this store.
void SetLogSink(LogSink* sink) { installedSink.store(sink, std::memory_order_release); }

LogSink& CurrentLogSink() {
    LogSink* sink = installedSink.load(std::memory_order_acquire);
    return sink ? *sink : standardStreams;
}

void SetChannelLogSink(int channel, LogSink* sink) {
    if (IsValidChannel(channel)) ChannelRunOf(channel).logSink.store(sink, std::memory_order_release);
}

LogSink& ChannelLogSink(int channel) {
    if (IsValidChannel(channel))
        if (LogSink* own = ChannelRunOf(channel).logSink.load(std::memory_order_acquire)) return *own;
    return CurrentLogSink();
}

// An invalid number becomes -1, which ChannelLogSink resolves to the sink of all channels.
void BindThreadToChannel(int channel) { threadChannel = IsValidChannel(channel) ? channel : -1; }

int ThreadChannel() { return threadChannel; }

void WriteErrorStream(const char* format, ...) {
    va_list args;
    va_start(args, format);
    WriteFormatted(threadChannel, LogStream::Err, format, args);
    va_end(args);
}

void LogError(int channel, const char* format, ...) {
    if (!LevelAtLeast(channel, kErrorGate)) return;
    va_list args;
    va_start(args, format);
    WriteFormatted(channel, LogStream::Err, format, args);
    va_end(args);
}

void LogInfo(int channel, const char* format, ...) {
    if (!LevelAtLeast(channel, kInfoGate)) return;
    va_list args;
    va_start(args, format);
    WriteFormatted(channel, LogStream::Out, format, args);
    va_end(args);
}

}  // namespace fennwick
