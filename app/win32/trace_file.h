// TraceFile: the engine's trace as the form keeps it. Every line goes on to the standard streams as
// before (the sink that was in place when the object was made) and also to the log file
// fennwick-form.log in %LOCALAPPDATA%\fennwick, so that a form started from Explorer, which has no
// standard streams, still leaves its trace.
//
// The file is made at the first line of trace (a run without an update leaves none). The folder is
// made when missing; a folder that is a link (reparse point) is not used. The log of the run before
// is kept as fennwick-form.old.log (one older run; an older one goes), and the new file is made
// afresh (CREATE_NEW after the rename, so nothing else with the name is written through). One file
// holds at most kTraceFileBound bytes: a trace that reaches it gets a last line saying so and the
// file takes no more. A file that cannot be made or written is given up silently for the run: the
// user sees nothing, and the update and the standard streams go on as before.
// Write may be called from any thread.
#pragma once

#include <windows.h>

#include <cstddef>
#include <mutex>
#include <string>

#include "engine/log.h"

namespace fennwick {

inline constexpr size_t kTraceFileBound = 8u << 20;  // 8 MiB per run
inline constexpr const wchar_t* kTraceFileName = L"fennwick-form.log";
inline constexpr const wchar_t* kOldTraceFileName = L"fennwick-form.old.log";

// %LOCALAPPDATA%\fennwick, or empty when LOCALAPPDATA is not set.
std::wstring DefaultTraceFolder();

class TraceFile final : public LogSink {
public:
    // folder: where the file goes (empty: no file); streams: where the trace goes besides.
    explicit TraceFile(std::wstring folder = DefaultTraceFolder(), size_t bound = kTraceFileBound,
                       LogSink& streams = CurrentLogSink());
    ~TraceFile() override;
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;

    void Write(LogStream stream, const char* bytes, size_t count) override;

    // The file's path once made (empty before, or when it could not be made).
    std::wstring Path() const;

private:
    // Under mutex_: makes the folder and the file; false when that failed.
    bool Open();
    void Close();
    bool WriteAll(const char* bytes, size_t count);

    const std::wstring folder_;
    const size_t bound_;
    LogSink& streams_;
    mutable std::mutex mutex_;
    HANDLE file_ = INVALID_HANDLE_VALUE;
    std::wstring path_;
    size_t written_ = 0;
    bool tried_ = false;  // the file was made, or its making failed: not tried again
};

}  // namespace fennwick
