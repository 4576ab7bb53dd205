#include "host/payload.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "host/payload_platform.h"

namespace fennwick {

// The path format and the message are joined from adjacent literals at compile time, so name must
// be a string literal, and a percent sign in it would be read as a format directive.
#define FENNWICK_PAYLOAD_FILE_ROW(resourceId, name, archiveId, compressed, headerLength, word0C, editionSize, ...) \
    {resourceId, name, "%s" FENNWICK_PATH_SEPARATOR name, "read " name " fail!", editionSize},

const PayloadFile PayloadFileTable[kPayloadFileCount] = {FENNWICK_PAYLOAD_SET(FENNWICK_PAYLOAD_FILE_ROW)};

#undef FENNWICK_PAYLOAD_FILE_ROW

namespace {

namespace platform = payload_platform;

std::mutex reporterMutex;
ReportMessage reporter;
std::mutex problemMutex;
std::string lastProblem;  // why the last PreparePayloadFolder failed

void Report(const char* text) {
    ReportMessage current;
    {
        // The reporter is copied under the lock and called outside it, so it may itself call
        // SetPayloadReporter without deadlock, and a slow one does not block other threads.
        std::lock_guard<std::mutex> lock(reporterMutex);
        current = reporter;
    }
    if (current)
        current(text);
    else
        std::fprintf(stderr, "%s\n", text);
}

}  // namespace

void SetPayloadReporter(ReportMessage newReporter) {
    std::lock_guard<std::mutex> lock(reporterMutex);
    reporter = std::move(newReporter);
}

std::string PayloadFolder() { return platform::PayloadFolderLevels().levels[2]; }

bool PathExists(const char* path) {
    if (!path) return false;
    std::string text(path);
    if (!text.empty() && text.back() == kPathSeparator) {
        if (text.size() == 3 && text[1] == ':') return true;  // a drive root: nothing to look up
        if (text.size() == 1) return true;                    // the root of the file system
        if (text.size() != 3) text.pop_back();
    }
    return platform::LookUp(text.c_str());
}

bool EnsureDirectory(const char* path) {
    if (PathExists(path)) return true;
    // Makes one level only; the parent must already exist.
    return path && platform::CreateFolder(path);
}

bool PreparePayloadFolder() {
    std::string problem;
    const bool ready = platform::PrepareFolders(problem);
    std::lock_guard<std::mutex> lock(problemMutex);
    lastProblem = ready ? std::string() : problem;
    return ready;
}

std::string PayloadFolderProblem() {
    std::lock_guard<std::mutex> lock(problemMutex);
    return lastProblem;
}

bool ExtractPayloadFile(const PayloadFile& row) {
    const std::span<const uint8_t> bytes = PayloadResource(row.resourceId);
    char path[platform::kMaxPath];
    const int length = std::snprintf(path, sizeof path, row.pathFormat, PayloadFolder().c_str());
    if (length < 0 || size_t(length) >= sizeof path) {
        std::fprintf(stderr, "payload: the path of %s does not fit %zu characters\n", row.fileName,
                     platform::kMaxPath - 1);
        Report(row.failMessage);
        return false;
    }
    if (bytes.empty())
        std::fprintf(stderr, "payload: no resource %d is carried; %s is written empty\n", row.resourceId, row.fileName);

    std::string detail;
    switch (platform::WriteWholeFile(path, row.fileName, bytes, detail)) {
    case platform::WriteResult::Written:
        return true;
    case platform::WriteResult::OpenFailed:
        std::fprintf(stderr, "payload: cannot create %s: %s\n", path, detail.c_str());
        Report(row.failMessage);
        return false;
    case platform::WriteResult::WriteFailed:
        // A half-written archive must not be taken for a whole one later.
        platform::DeletePayloadFile(path, row.fileName);
        std::fprintf(stderr, "payload: writing %s failed: %s; the partial file was removed\n", path, detail.c_str());
        Report(row.failMessage);
        return false;
    }
    return false;
}

void ExtractPayload() {
    // The results are dropped on purpose of carrying on: a file that fails has already been
    // reported, and the remaining ones are still written.
    for (const PayloadFile& row : PayloadFileTable) ExtractPayloadFile(row);
}

bool RemovePayloadFolder() {
    platform::RemovePayloadFiles();  // a file that cannot be deleted stays, and so does the folder
    return true;
}

}  // namespace fennwick
