#include "app/cli/verbs/cli_history.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/cli/verbs/cli_verbs.h"
#include "app/cli/output/exit_codes.h"
#include "app/cli/output/outside_text.h"

namespace fennwick::cli {

namespace {

// Characters (code points) of valid UTF-8.
size_t Width(const std::string& text) {
    size_t count = 0;
    for (char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    return count;
}

// An escaped cell, cut to kHistoryCellLimit characters ("..." at the end of a cut one).
std::string Cell(const std::string& text) {
    std::string cell = EscapeControls(text);
    if (Width(cell) <= kHistoryCellLimit) return cell;
    size_t kept = 0, at = 0;
    for (; at < cell.size(); ++at) {
        if ((static_cast<unsigned char>(cell[at]) & 0xC0) != 0x80) {
            if (kept == kHistoryCellLimit - 3) break;
            ++kept;
        }
    }
    return cell.substr(0, at) + "...";
}

std::string Duration(int64_t ms) {
    if (ms < 0) ms = 0;
    const int64_t seconds = ms / 1000;
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60), static_cast<long long>(seconds % 60));
    return text;
}

// A spreadsheet takes a cell that starts with one of these for a formula (and runs it: a link, a
// command). The fields come from the modem and the host: such a field is kept as text by a leading
// apostrophe, which the spreadsheet shows as the text that was read. The numbers this table writes
// never start with one.
bool ReadAsFormula(const std::string& field) {
    return !field.empty() && std::string_view("=+-@").find(field.front()) != std::string_view::npos;
}

std::string CsvField(const std::string& text) {
    std::string field = EscapeControls(text);  // no line break or control is left in it
    if (ReadAsFormula(field)) field.insert(field.begin(), '\'');
    const bool quote = field.find_first_of(",\"") != std::string::npos ||
                       (!field.empty() && (field.front() == ' ' || field.back() == ' '));
    if (!quote) return field;
    std::string out = "\"";
    for (char c : field) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

}  // namespace

bool HistoryFilterKeeps(const CliOptions& options, const HistoryRecord& record) {
    if (!options.imei.empty() && record.imei != options.imei) return false;
    if (options.failed && record.exitCode == 0) return false;
    if (options.hasSince) {
        int64_t start = 0;
        if (!UtcSeconds(record.start, start) || start < options.sinceSeconds) return false;
    }
    return true;
}

std::string HistoryTable(const std::vector<HistoryEntry>& entries, Language language) {
    std::vector<std::vector<std::string>> rows;
    rows.push_back({Pick(language, "START (UTC)", "BEGINN (UTC)"), "VERB", Pick(language, "PLACE", "ORT"), "IMEI",
                    Pick(language, "BEFORE", "VORHER"), Pick(language, "AFTER", "NACHHER"), Pick(language, "SET", "SATZ"),
                    Pick(language, "RESULT", "ERGEBNIS"), "CODE", Pick(language, "TIME", "DAUER")});
    for (const HistoryEntry& entry : entries) {
        const HistoryRecord& r = entry.record;
        std::string result = r.result;
        if (!r.failedStep.empty()) result += " (" + r.failedStep + ")";
        rows.push_back({Cell(r.start), Cell(r.verb), Cell(r.place.empty() ? r.port : r.place), Cell(r.imei),
                        Cell(r.versionBefore), Cell(r.versionAfter), Cell(r.firmwareSet), Cell(result),
                        std::to_string(r.exitCode), Duration(r.durationMs)});
    }
    std::vector<size_t> widths(rows.front().size(), 0);
    for (const auto& row : rows)
        for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], Width(row[i]));
    std::string out;
    for (const auto& row : rows) {
        std::string line;
        for (size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            if (i + 1 < row.size()) line += std::string(widths[i] - Width(row[i]) + 2, ' ');
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out += line + "\n";
    }
    return out;
}

std::string HistoryCsv(const std::vector<HistoryEntry>& entries) {
    std::string out =
        "start,end,host,verb,port,place,imei,version_before,version_after,firmware_set,result,exit_code,"
        "failed_step,rejected_blocks,duration_ms,log\r\n";
    for (const HistoryEntry& entry : entries) {
        const HistoryRecord& r = entry.record;
        const std::string fields[] = {r.start, r.end, r.host, r.verb, r.port, r.place, r.imei, r.versionBefore,
                                      r.versionAfter, r.firmwareSet, r.result, std::to_string(r.exitCode), r.failedStep,
                                      std::to_string(r.rejectedBlocks), std::to_string(r.durationMs), r.logFile};
        std::string line;
        for (const std::string& field : fields) {
            if (&field != &fields[0]) line += ',';
            line += CsvField(field);
        }
        out += line + "\r\n";
    }
    return out;
}

std::string HistoryJsonLines(const std::vector<HistoryEntry>& entries) {
    std::string out;
    for (const HistoryEntry& entry : entries) out += HistoryLine(entry.record) + "\n";
    return out;
}

std::string HistoryWarnings(const HistoryReader& reader, const std::string& file, Language language) {
    std::string out;
    const std::string where = EscapeControls(file);
    for (const HistoryReader::Skipped& skipped : reader.SkippedLines()) {
        const char* why = "";
        switch (skipped.why) {
        case HistoryReader::Skipped::kTorn:
            why = Pick(language, "the last line has no line end (cut off while it was written?)",
                       "die letzte Zeile hat kein Zeilenende (beim Schreiben abgeschnitten?)");
            break;
        case HistoryReader::Skipped::kNotJson: why = Pick(language, "not JSON", "kein JSON"); break;
        case HistoryReader::Skipped::kNotRecord:
            why = Pick(language, "not a history record of schema 1", "kein Verlaufseintrag des Schemas 1");
            break;
        case HistoryReader::Skipped::kTooLong:
            why = Pick(language, "longer than 128 KiB", "l\u00e4nger als 128 KiB");
            break;
        }
        out += std::string("fennwick-cli: ") + Pick(language, "warning: ", "Warnung: ") + where + Pick(language, " line ", " Zeile ") +
               std::to_string(skipped.lineNumber) + Pick(language, " skipped: ", " \u00fcbersprungen: ") + why + "\n";
    }
    if (reader.SkippedCount() > reader.SkippedLines().size())
        out += std::string("fennwick-cli: ") + Pick(language, "warning: ", "Warnung: ") +
               std::to_string(reader.SkippedCount() - reader.SkippedLines().size()) +
               Pick(language, " more lines skipped\n", " weitere Zeilen \u00fcbersprungen\n");
    return out;
}

int RunHistoryTo(const CliOptions& options, Language language, std::FILE* out, std::FILE* err) {
    const std::string file = options.historyFile.empty() ? HistoryFilePath() : options.historyFile;
    HistoryReader reader([&options](const HistoryRecord& record) { return HistoryFilterKeeps(options, record); });
    std::string error;
    const HistoryRead read = ReadHistoryFile(options.historyFile, [&reader](std::string_view bytes) { reader.Feed(bytes); }, error);
    if (read == HistoryRead::kFailed) {
        std::fprintf(err, "fennwick-cli: %s\n", EscapeControls(error).c_str());
        return kExitNotDone;
    }
    reader.End();
    std::fputs(HistoryWarnings(reader, file, language).c_str(), err);
    const std::vector<HistoryEntry> entries = reader.NewestFirst();
    const bool plain = !options.json && !options.csv;
    if (read == HistoryRead::kMissing || entries.empty()) {
        std::string line;
        if (read == HistoryRead::kMissing)
            line = file.empty() ? Pick(language, "no history: no state folder can be named (neither XDG_STATE_HOME nor HOME is set)",
                                       "kein Verlauf: kein Zustandsordner bekannt (weder XDG_STATE_HOME noch HOME gesetzt)")
                                : Pick(language, "no history yet: ", "noch kein Verlauf: ") + EscapeControls(file) +
                                      Pick(language, " does not exist", " gibt es nicht");
        else if (options.imei.empty() && !options.failed && !options.hasSince)
            line = Pick(language, "no updates in the history ", "keine Updates im Verlauf ") + EscapeControls(file);
        else
            line = Pick(language, "no record of the history matches", "kein Eintrag des Verlaufs passt");
        // The line is for people: on standard output with the table, else beside the data.
        std::fprintf(plain ? out : err, "%s\n", line.c_str());
        if (options.csv) std::fputs(HistoryCsv({}).c_str(), out);
        return kExitPassed;
    }
    if (options.json)
        std::fputs(HistoryJsonLines(entries).c_str(), out);
    else if (options.csv)
        std::fputs(HistoryCsv(entries).c_str(), out);
    else
        std::fputs(HistoryTable(entries, language).c_str(), out);
    return kExitPassed;
}

int RunHistory(const CliOptions& options, TerminalOutput& output) {
    return RunHistoryTo(options, output.Lang(), stdout, stderr);
}

}  // namespace fennwick::cli
