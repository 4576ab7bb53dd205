// The inspect verb: each archive's header as the engine reads it, the verdict of the set check, and
// on request each file's SHA-256.
#include <cstdio>
#include <cstring>
#include <span>

#include "app/terminal/cli_verbs.h"
#include "app/terminal/console.h"
#include "app/terminal/exit_codes.h"
#include "app/terminal/firmware_check.h"
#include "app/terminal/outside_text.h"
#include "app/terminal/archive_names.h"
#include "common/sha256.h"
#include "engine/archive_check.h"
#include "engine/archive_header.h"

namespace fennwick::cli {

namespace {

// The bytes 78 56 34 12 at offset give 0x12345678.
uint32_t WordAt(const std::vector<unsigned char>& bytes, size_t offset) {
    return LittleEndianWordAt(std::span<const uint8_t>(bytes.data(), bytes.size()), offset);
}

std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// How the header's words XOR, as the engine tests them.
const char* XorText(ArchiveHeaderXor state) {
    switch (state) {
    case ArchiveHeaderXor::kZero: return "zero";
    case ArchiveHeaderXor::kZeroWithFollowingBytes: return "zero with the 8 bytes after the header";
    case ArchiveHeaderXor::kNotZero: return "not zero";
    // Leaves the switch to share the text below with any value outside the enumeration.
    case ArchiveHeaderXor::kNotChecked: break;
    }
    return "not checked";
}

}  // namespace

int RunInspect(const CliOptions& options, TerminalOutput& output) {
    bool allValid = true;
    std::vector<std::string> files;
    for (const std::string& name : options.files)
        for (std::string& file : ExpandFilePattern(name)) files.push_back(std::move(file));
    for (const std::string& path : files) {
        const std::string shownPath = EscapeControls(path);  // a file's name is shown as a field
        std::vector<unsigned char> bytes;
        std::string why;
        if (!ReadWholeFile(path, bytes, why)) {
            output.Error(shownPath + ": cannot be read (" + why + ")");
            allValid = false;
            continue;
        }
        const ArchiveCheck check = CheckArchiveDetail(std::span<const uint8_t>(bytes.data(), bytes.size()));
        const std::string& problem = check.problem;
        allValid = allValid && problem.empty();
        output.Line(shownPath + ": " + (problem.empty() ? "valid" : "INVALID: " + problem));
        if (options.sha256) output.Line("  SHA-256          " + Sha256Hex(Sha256Of(bytes)));
        {
            JsonLine json;
            json.Text("type", "file").Text("path", path).Bool("valid", problem.empty());
            if (!problem.empty()) json.Text("problem", problem);
            json.Number("size", static_cast<int64_t>(bytes.size()));
            if (bytes.size() >= 0x18) {
                const uint32_t fileId = WordAt(bytes, 0x10) & 0xFFFFFF;
                json.Number("id", fileId).Text("archive_type", ArchiveShortName(fileId) ? ArchiveShortName(fileId) : "");
                json.Number("header_length", WordAt(bytes, 4)).Number("payload_length", WordAt(bytes, 8));
                json.Bool("compressed", (WordAt(bytes, 0x10) >> 24) == 1);
            }
            if (problem.empty() && check.inflatedSize != 0) json.Number("inflated_size", static_cast<int64_t>(check.inflatedSize));
            if (options.sha256) json.Text("sha256", Sha256Hex(Sha256Of(bytes)));
            output.Json(json);
        }
        if (bytes.size() < 8) continue;

        const uint32_t tag = WordAt(bytes, 0);
        const uint32_t headerLength = WordAt(bytes, 4);
        const uint32_t payloadLength = WordAt(bytes, 8);
        const uint32_t idWord = WordAt(bytes, 0x10);
        const uint32_t id = idWord & 0xFFFFFF;
        const uint32_t signature = WordAt(bytes, 0x14);
        const char* typeName = ArchiveShortName(id);
        const bool compressed = (idWord >> 24) == 1;
        char line[256];
        std::snprintf(line, sizeof line, "  tag              %s%s", Hex(tag).c_str(),
                      tag == kArchiveTag || tag == kArchiveTagAlt ? "" : " (not a wrapped archive)");
        output.Line(line);
        if (bytes.size() >= 0x18) {
            std::snprintf(line, sizeof line, "  type             %s (id %u)", typeName ? typeName : "not in the table",
                          static_cast<unsigned>(id));
            output.Line(line);
        }
        std::snprintf(line, sizeof line, "  header length    %u bytes", static_cast<unsigned>(headerLength));
        output.Line(line);
        std::snprintf(line, sizeof line, "  payload length   %u bytes (%zu follow the header)", static_cast<unsigned>(payloadLength),
                      headerLength <= bytes.size() ? bytes.size() - headerLength : size_t(0));
        output.Line(line);
        if (bytes.size() >= 0x18) {
            std::snprintf(line, sizeof line, "  signature type   %u %s", static_cast<unsigned>(signature),
                          SignatureName(signature) ? SignatureName(signature) : "(unknown)");
            output.Line(line);
        }
        const ArchiveHeaderInfo header = ParseArchiveHeader(std::span<const uint8_t>(bytes.data(), bytes.size()), bytes.size());
        output.Line(std::string("  header XOR       ") + XorText(header.xorState));
        output.Line(std::string("  compressed       ") + (compressed ? "yes" : "no"));
        if (compressed && headerLength <= bytes.size() && bytes.size() - headerLength >= 12) {
            const uint32_t innerTag = WordAt(bytes, headerLength);
            const uint32_t innerLength = WordAt(bytes, headerLength + 4);
            const uint32_t stream = WordAt(bytes, headerLength + 8);
            std::snprintf(line, sizeof line, "  inner header     tag %s, length %u, stream %u bytes (%s)", Hex(innerTag).c_str(),
                          static_cast<unsigned>(innerLength), static_cast<unsigned>(stream),
                          innerTag == kInnerHeaderTag && innerLength == kInnerHeaderLength ? "ok" : "wrong");
            output.Line(line);
            const size_t trailerAt = size_t(headerLength) + kInnerHeaderLength + stream;
            const bool trailerOk = trailerAt + kTrailerLength == bytes.size() &&
                                   std::memcmp(bytes.data() + trailerAt, kTrailerMagic, 4) == 0;
            output.Line(std::string("  trailer          ") + (trailerOk ? "ok (9F AB E4 3F, 516 bytes)" : "wrong or misplaced"));
            if (problem.empty()) {
                std::snprintf(line, sizeof line, "  inflated size    %llu bytes (zlib stream inflated to its end, Adler-32 ok)",
                              static_cast<unsigned long long>(check.inflatedSize));
                output.Line(line);
            }
        }
    }
    const int code = allValid ? kExitPassed : kExitBadFirmware;
    output.Json(JsonLine().Text("type", "result").Number("exit_code", code).Text("outcome", allValid ? "valid" : "invalid"));
    return code;
}

}  // namespace fennwick::cli
