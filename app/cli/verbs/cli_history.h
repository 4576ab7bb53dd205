// fennwick-cli history: the records of the history file as a table, as CSV or as JSON lines, and
// the verb that reads, filters and prints them. Every text of a record is outside input (a file
// named with --file may come from anywhere): the table and the CSV show it through EscapeControls,
// each table cell bounded in length; the JSON lines are written anew by JsonDump.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "app/cli/cli_options.h"
#include "app/cli/history.h"

namespace fennwick::cli {

// Whether a record passes the filters of the command line (--imei, --since, --failed).
bool HistoryFilterKeeps(const CliOptions& options, const HistoryRecord& record);

// The table for people: a header row, then one row per record in the order given, columns
// padded to their widest cell, each cell at most kHistoryCellLimit characters.
inline constexpr size_t kHistoryCellLimit = 40;
std::string HistoryTable(const std::vector<HistoryEntry>& entries, Language language);
// RFC 4180: a header row of the member names, then one row per record; every line ends in CR LF, a
// field holding a comma, a double quote or a space at either end is quoted, quotes doubled.
std::string HistoryCsv(const std::vector<HistoryEntry>& entries);
// One JSON object per record, each with its line end.
std::string HistoryJsonLines(const std::vector<HistoryEntry>& entries);
// The warnings of the reader, one line each (with its line end), naming `file`.
std::string HistoryWarnings(const HistoryReader& reader, const std::string& file, Language language);

// The verb: reads the history (--file or the user's own), prints it to `out`, warnings and errors
// to `err`. Returns the exit code: 0 (also for a missing history, said in one line), 1 when the
// file cannot be read.
int RunHistoryTo(const CliOptions& options, Language language, std::FILE* out, std::FILE* err);

}  // namespace fennwick::cli
