// The inspect verb: each archive's header as the engine reads it, the verdict of the set check, and
// on request each file's SHA-256.
#include <cstdio>
#include <cstring>
#include <span>

#include "app/cli/verbs/cli_verbs.h"
#include "app/cli/platform/console.h"
#include "app/cli/output/exit_codes.h"
#include "app/cli/firmware_check.h"
#include "app/cli/output/outside_text.h"
#include "app/cli/output/archive_names.h"
#include "common/sha256.h"
#include "engine/archive_check.h"
#include "engine/archive_header.h"

namespace fennwick::cli {

namespace {

uint32_t WordAt(const std::vector<unsigned char>& bytes, size_t offset) {
    return LittleEndianWordAt(std::span<const uint8_t>(bytes.data(), bytes.size()), offset);
}

std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// How the header's words XOR, as the engine tests them.
const char* XorText(ArchiveHeaderXor state, const TerminalOutput& output) {
    switch (state) {
    case ArchiveHeaderXor::kZero: return output.Pick("zero", "null");
    case ArchiveHeaderXor::kZeroWithFollowingBytes:
        return output.Pick("zero with the 8 bytes after the header", "null mit den 8 Bytes nach dem Kopf");
    case ArchiveHeaderXor::kNotZero: return output.Pick("not zero", "nicht null");
    case ArchiveHeaderXor::kNotChecked: break;
    }
    return output.Pick("not checked", "nicht gepr\u00fcft");
}

// Why a file could not be read (ReadWholeFile's reasons), in the language of the output.
std::string ReadProblemWords(const std::string& why, const TerminalOutput& output) {
    static const struct {
        const char* english;
        const char* german;
    } kWords[] = {
        {"missing or unreadable", "fehlt oder ist nicht lesbar"},
        {"is a folder, not a file", "ist ein Ordner, keine Datei"},
        {"is a FIFO, not a regular file", "ist ein FIFO, keine gew\u00f6hnliche Datei"},
        {"is a device, not a regular file", "ist ein Ger\u00e4t, keine gew\u00f6hnliche Datei"},
        {"is a socket, not a regular file", "ist ein Socket, keine gew\u00f6hnliche Datei"},
        {"is not a regular file", "ist keine gew\u00f6hnliche Datei"},
        {"cannot be opened", "l\u00e4sst sich nicht \u00f6ffnen"},
        {"cannot be read", "l\u00e4sst sich nicht lesen"},
        {"is larger than any firmware file", "ist gr\u00f6\u00dfer als jede Firmware-Datei"},
    };
    for (const auto& row : kWords)
        if (why == row.english) return output.Pick(row.english, row.german);
    return why;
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
            output.Error(shownPath + output.Pick(": cannot be read (", ": nicht lesbar (") + ReadProblemWords(why, output) + ")");
            allValid = false;
            continue;
        }
        const ArchiveCheck check = CheckArchiveDetail(std::span<const uint8_t>(bytes.data(), bytes.size()));
        const std::string& problem = check.problem;
        allValid = allValid && problem.empty();
        output.Line(shownPath + ": " + (problem.empty() ? output.Pick("valid", "g\u00fcltig") : output.Pick("INVALID: ", "UNG\u00dcLTIG: ") + problem));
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
        std::snprintf(line, sizeof line, output.Pick("  tag              %s%s", "  Kennzeichen      %s%s"), Hex(tag).c_str(),
                      tag == kArchiveTag || tag == kArchiveTagAlt ? "" : output.Pick(" (not a wrapped archive)", " (kein Archiv)"));
        output.Line(line);
        if (bytes.size() >= 0x18) {
            std::snprintf(line, sizeof line, output.Pick("  type             %s (id %u)", "  Typ              %s (Kennung %u)"),
                          typeName ? typeName : output.Pick("not in the table", "nicht in der Tabelle"), static_cast<unsigned>(id));
            output.Line(line);
        }
        std::snprintf(line, sizeof line, output.Pick("  header length    %u bytes", "  Kopfl\u00e4nge        %u Bytes"), static_cast<unsigned>(headerLength));
        output.Line(line);
        std::snprintf(line, sizeof line, output.Pick("  payload length   %u bytes (%zu follow the header)", "  Nutzdatenl\u00e4nge   %u Bytes (%zu folgen dem Kopf)"), static_cast<unsigned>(payloadLength),
                      headerLength <= bytes.size() ? bytes.size() - headerLength : size_t(0));
        output.Line(line);
        if (bytes.size() >= 0x18) {
            std::snprintf(line, sizeof line, output.Pick("  signature type   %u %s", "  Signaturtyp      %u %s"), static_cast<unsigned>(signature),
                          SignatureName(signature) ? SignatureName(signature) : output.Pick("(unknown)", "(unbekannt)"));
            output.Line(line);
        }
        const ArchiveHeaderInfo header = ParseArchiveHeader(std::span<const uint8_t>(bytes.data(), bytes.size()), bytes.size());
        output.Line(std::string(output.Pick("  header XOR       ", "  Kopf-XOR         ")) + XorText(header.xorState, output));
        output.Line(std::string(output.Pick("  compressed       ", "  komprimiert      ")) + (compressed ? output.Pick("yes", "ja") : output.Pick("no", "nein")));
        if (compressed && headerLength <= bytes.size() && bytes.size() - headerLength >= 12) {
            const uint32_t innerTag = WordAt(bytes, headerLength);
            const uint32_t innerLength = WordAt(bytes, headerLength + 4);
            const uint32_t stream = WordAt(bytes, headerLength + 8);
            std::snprintf(line, sizeof line,
                          output.Pick("  inner header     tag %s, length %u, stream %u bytes (%s)",
                                      "  innerer Kopf     Kennzeichen %s, L\u00e4nge %u, Strom %u Bytes (%s)"),
                          Hex(innerTag).c_str(), static_cast<unsigned>(innerLength), static_cast<unsigned>(stream),
                          innerTag == kInnerHeaderTag && innerLength == kInnerHeaderLength ? "ok" : output.Pick("wrong", "falsch"));
            output.Line(line);
            const size_t trailerAt = size_t(headerLength) + kInnerHeaderLength + stream;
            const bool trailerOk = trailerAt + kTrailerLength == bytes.size() &&
                                   std::memcmp(bytes.data() + trailerAt, kTrailerMagic, 4) == 0;
            output.Line(std::string(output.Pick("  trailer          ", "  Schluss          ")) +
                        (trailerOk ? output.Pick("ok (9F AB E4 3F, 516 bytes)", "ok (9F AB E4 3F, 516 Bytes)")
                                   : output.Pick("wrong or misplaced", "falsch oder verschoben")));
            if (problem.empty()) {
                std::snprintf(line, sizeof line,
                              output.Pick("  inflated size    %llu bytes (zlib stream inflated to its end, Adler-32 ok)",
                                          "  entpackt         %llu Bytes (zlib-Strom bis zu seinem Ende entpackt, Adler-32 ok)"),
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
