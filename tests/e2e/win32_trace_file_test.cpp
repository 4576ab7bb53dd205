// The form's trace file on a temporary folder: every write reaches the standard streams and the
// file, the file and its folder are made at the first write, the run before is kept once, the file
// stops at its bound with a note, and a folder that cannot be used costs the streams nothing.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "app/win32/trace_file.h"
#include "tests/support/file_contents.h"

namespace fennwick {
namespace {

// Stands in for the standard streams behind the trace file. Out and Err are kept apart here, so
// the order between the two streams can be checked only in the file itself.
class RecordingStreams final : public LogSink {
public:
    void Write(LogStream stream, const char* bytes, size_t count) override {
        (stream == LogStream::Out ? out : err).append(bytes, count);
    }
    std::string out;
    std::string err;
};

void Put(TraceFile& trace, LogStream stream, const std::string& text) {
    trace.Write(stream, text.data(), text.size());
}

// Binary mode keeps "\n" as one byte, so a file prepared here compares byte for byte when it is
// read back.
void WriteFile(const std::wstring& path, const std::string& text) {
    std::ofstream file(path.c_str(), std::ios::binary);
    file << text;
}

class TraceFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH + 1];
        ASSERT_GT(GetTempPathW(MAX_PATH + 1, temp), 0u);
        // Process id and tick count keep runs apart. GetTempPathW ends its path with a backslash,
        // so none is added, and CreateDirectoryW fails on an existing name instead of reusing a
        // folder with old files in it.
        root_ = std::wstring(temp) + L"fennwick-trace-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                std::to_wstring(GetTickCount());
        ASSERT_TRUE(CreateDirectoryW(root_.c_str(), nullptr));
        folder_ = root_ + L"\\fennwick";  // not made yet
    }
    void TearDown() override {
        // RemoveDirectoryW takes only empty folders, so the two files go first and root_ goes
        // last. The DeleteFileW on folder_ serves the test that puts a plain file at that path;
        // whichever of the two calls does not fit fails without effect.
        for (const wchar_t* name : {kTraceFileName, kOldTraceFileName}) DeleteFileW((folder_ + L"\\" + name).c_str());
        RemoveDirectoryW(folder_.c_str());
        DeleteFileW(folder_.c_str());
        RemoveDirectoryW(root_.c_str());
    }
    std::wstring FilePath() const { return folder_ + L"\\" + kTraceFileName; }
    std::wstring OldPath() const { return folder_ + L"\\" + kOldTraceFileName; }

    std::wstring root_;
    std::wstring folder_;
    RecordingStreams streams_;
};

TEST_F(TraceFileTest, BothStreamsGoOnAndIntoTheFileMadeAtTheFirstWrite) {
    TraceFile trace(folder_, kTraceFileBound, streams_);
    EXPECT_EQ(GetFileAttributesW(folder_.c_str()), INVALID_FILE_ATTRIBUTES) << "made before any trace";
    Put(trace, LogStream::Out, "\nOpening [x] file ... ");
    Put(trace, LogStream::Err, "\n#Error: AT%LOAD command failed\n\n");
    Put(trace, LogStream::Out, "Ok\n");
    EXPECT_EQ(streams_.out, "\nOpening [x] file ... Ok\n");
    EXPECT_EQ(streams_.err, "\n#Error: AT%LOAD command failed\n\n");
    EXPECT_EQ(trace.Path(), FilePath());
    // Both streams in the order written, byte for byte (no line-end translation).
    EXPECT_EQ(testing::FileContents(FilePath()), "\nOpening [x] file ... \n#Error: AT%LOAD command failed\n\nOk\n");
}

TEST_F(TraceFileTest, TheRunBeforeIsKeptOnceAndTheFileStartsAfresh) {
    ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr));
    // Two earlier runs lie in the folder. The first write must move the newer one over the older
    // one, so "the run before last" is gone afterwards.
    WriteFile(OldPath(), "the run before last\n");
    WriteFile(FilePath(), "the run before\n");
    {
        // The inner scope ends the trace before both files are read.
        TraceFile trace(folder_, kTraceFileBound, streams_);
        Put(trace, LogStream::Out, "this run\n");
    }
    EXPECT_EQ(testing::FileContents(FilePath()), "this run\n");
    EXPECT_EQ(testing::FileContents(OldPath()), "the run before\n");
}

TEST_F(TraceFileTest, TheFileStopsAtItsBoundWithANoteWhileTheStreamsGetEverything) {
    // The hundred lines come to 1390 bytes (10 of 13 and 90 of 14), well past 400. The note takes
    // 55 bytes and counts towards the bound, which leaves at most 345 bytes for traces.
    const size_t bound = 400;
    TraceFile trace(folder_, bound, streams_);
    std::string all;
    for (int i = 0; i < 100; ++i) {
        const std::string line = "block " + std::to_string(i) + " sent\n";
        trace.Write(LogStream::Out, line.data(), line.size());
        all += line;
    }
    EXPECT_EQ(streams_.out, all);
    const std::string file = testing::FileContents(FilePath());
    EXPECT_LE(file.size(), bound);
    EXPECT_GT(file.size(), bound / 2);
    const std::string note = "\n[trace cut here: the log file reached its size limit]\n";
    ASSERT_GE(file.size(), note.size());
    EXPECT_EQ(file.substr(file.size() - note.size()), note);
    // What precedes the note must be an unbroken start of the stream's text, with nothing skipped
    // or reordered before the cut.
    EXPECT_EQ(file.substr(0, file.size() - note.size()), all.substr(0, file.size() - note.size()));
}

TEST_F(TraceFileTest, AFolderThatCannotBeUsedCostsTheStreamsNothing) {
    // A plain file at the folder's path makes it impossible to create the folder.
    WriteFile(folder_, "a file where the folder belongs");
    {
        TraceFile trace(folder_, kTraceFileBound, streams_);
        Put(trace, LogStream::Err, "one\n");
        // The second write shows that the failure of the first does not stop later text from
        // reaching the stream.
        Put(trace, LogStream::Err, "two\n");
        EXPECT_TRUE(trace.Path().empty());
    }
    EXPECT_EQ(streams_.err, "one\ntwo\n");
    // An empty folder name must behave like an unusable one. Only Err was written so far, so out
    // holds just this text.
    TraceFile none(L"", kTraceFileBound, streams_);
    Put(none, LogStream::Out, "three\n");
    EXPECT_TRUE(none.Path().empty());
    EXPECT_EQ(streams_.out, "three\n");
}

}  // namespace
}  // namespace fennwick
