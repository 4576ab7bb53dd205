/*
 * Turns a record of a run into one line of JSON and back, and collects the records of a history
 * fed in as pieces of bytes. HistoryReader's Feed joins the pieces into lines, Line parses and
 * filters each finished one, and Skip notes the lines that gave no record. End must follow the
 * last Feed, as a last line without a newline is noted only there; NewestFirst then gives the kept
 * entries in order. ParseHistoryLine and the sorting both rest on UtcSeconds, whose calendar
 * arithmetic needs no time functions of the system.
 */
#include "app/cli/history.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <nlohmann/json.hpp>

#include "app/cli/output/json_line.h"
#include "app/cli/output/text_encoding.h"

namespace fennwick::cli {

namespace {

// Valid UTF-8, cut at a character's start so that it holds at most kHistoryFieldBytes.
std::string Field(std::string_view text) {
    std::string utf8 = Utf8FromEngineText(text);
    if (utf8.size() <= kHistoryFieldBytes) return utf8;
    // utf8[cut] is the first byte dropped, and it exists because the text is longer than the
    // limit. If it is a continuation byte (10xxxxxx), the cut moves back to that character's lead
    // byte, so the whole character goes.
    size_t cut = kHistoryFieldBytes;
    while (cut > 0 && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80) --cut;
    utf8.resize(cut);
    return utf8;
}

// A member that is missing or of another type reads as empty, so it does not cost the whole
// record.
std::string TextMember(const nlohmann::ordered_json& object, const char* name) {
    const auto found = object.find(name);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// A fraction is cut toward zero (12.9 gives 12); a missing member or one that is no number gives
// 0.
int64_t NumberMember(const nlohmann::ordered_json& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end()) return 0;
    if (found->is_number_integer()) return found->get<int64_t>();
    if (found->is_number_float()) return static_cast<int64_t>(found->get<double>());
    return 0;
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar, and back.
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
    // Years are counted from March, which puts the leap day at the year's end: January and
    // February belong to the year before.
    year -= month <= 2;
    // Division rounds toward zero, so a negative year is shifted first to get the 400-year era
    // below it.
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
    // March is month 0 here; (153 * m + 2) / 5 gives the days before month m. For 1 January m is
    // 10, and 1532 / 5 = 306.
    const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // An era has 146097 days, and 719468 moves day 0 from 0000-03-01 to 1970-01-01. For that date:
    // 4 * 146097 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<int64_t>(dayOfEra) - 719468;
}

void CivilFromDays(int64_t days, int64_t& year, unsigned& month, unsigned& day) {
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned dayOfEra = static_cast<unsigned>(days - era * 146097);
    // Takes out the leap days before dividing by 365; the last term keeps an era's final day,
    // 146096, in year 399 instead of a year 400.
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned shifted = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * shifted + 2) / 5 + 1;
    month = shifted < 10 ? shifted + 3 : shifted - 9;
    year = static_cast<int64_t>(yearOfEra) + era * 400 + (month <= 2);
}

// The month must be 1 to 12, as it indexes the table; callers check it first. 2000 is a leap year,
// 1900 is not.
unsigned DaysInMonth(int64_t year, unsigned month) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// Reads exactly `count` digits at `at`.
bool Digits(std::string_view text, size_t& at, size_t count, unsigned& value) {
    // On failure the position stays where it was; it moves only once the full count of digits has
    // been read.
    if (at + count > text.size()) return false;
    value = 0;
    for (size_t i = 0; i < count; ++i) {
        const char c = text[at + i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    at += count;
    return true;
}

bool Expect(std::string_view text, size_t& at, char c) {
    if (at >= text.size() || text[at] != c) return false;
    ++at;
    return true;
}

}  // namespace

// The member names must match those ParseHistoryLine looks up, and it refuses a line whose schema
// differs from kJsonSchema.
std::string HistoryLine(const HistoryRecord& record) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["schema"] = kJsonSchema;
    object["start"] = Field(record.start);
    object["end"] = Field(record.end);
    object["host"] = Field(record.host);
    object["verb"] = Field(record.verb);
    object["port"] = Field(record.port);
    object["place"] = Field(record.place);
    object["imei"] = Field(record.imei);
    object["version_before"] = Field(record.versionBefore);
    object["version_after"] = Field(record.versionAfter);
    object["firmware_set"] = Field(record.firmwareSet);
    object["result"] = Field(record.result);
    object["exit_code"] = record.exitCode;
    object["failed_step"] = Field(record.failedStep);
    object["rejected_blocks"] = record.rejectedBlocks;
    object["duration_ms"] = record.durationMs;
    object["log"] = Field(record.logFile);
    return JsonDump(object);
}

bool ParseHistoryLine(std::string_view line, HistoryRecord& record) {
    // With exceptions off, broken JSON gives a discarded value, which is not an object and so
    // fails the next check.
    const nlohmann::ordered_json object = nlohmann::ordered_json::parse(line, nullptr, false);
    if (!object.is_object()) return false;
    const auto schema = object.find("schema");
    if (schema == object.end() || !schema->is_number_integer() || schema->get<int64_t>() != kJsonSchema) return false;
    HistoryRecord parsed;
    parsed.start = TextMember(object, "start");
    int64_t seconds = 0;
    // Besides the schema, a readable start time is the one member a record must have, since the
    // entries are sorted by it.
    if (!UtcSeconds(parsed.start, seconds)) return false;
    parsed.end = TextMember(object, "end");
    parsed.host = TextMember(object, "host");
    parsed.verb = TextMember(object, "verb");
    parsed.port = TextMember(object, "port");
    parsed.place = TextMember(object, "place");
    parsed.imei = TextMember(object, "imei");
    parsed.versionBefore = TextMember(object, "version_before");
    parsed.versionAfter = TextMember(object, "version_after");
    parsed.firmwareSet = TextMember(object, "firmware_set");
    parsed.result = TextMember(object, "result");
    parsed.exitCode = static_cast<int>(NumberMember(object, "exit_code"));
    parsed.failedStep = TextMember(object, "failed_step");
    parsed.rejectedBlocks = NumberMember(object, "rejected_blocks");
    parsed.durationMs = NumberMember(object, "duration_ms");
    parsed.logFile = TextMember(object, "log");
    // Assigned only after every check, so the caller's record is unchanged when the line is
    // refused.
    record = std::move(parsed);
    return true;
}

HistoryReader::HistoryReader(std::function<bool(const HistoryRecord&)> keep) : keep_(std::move(keep)) {}

void HistoryReader::Feed(std::string_view bytes) {
    while (!bytes.empty()) {
        const size_t end = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, end);
        if (!overlong_) {
            // A line of exactly kHistoryLineLimit bytes still passes. Past that, its bytes are
            // dropped up to the next newline, so memory stays bounded however long the line is.
            if (pending_.size() + piece.size() > kHistoryLineLimit) {
                overlong_ = true;
                pending_.clear();
                pending_.shrink_to_fit();
            } else {
                pending_.append(piece);
            }
        }
        if (end == std::string_view::npos) return;
        // Counted before Line or Skip runs, as both store this number; blank and skipped lines
        // count too, so it matches the file.
        ++lineNumber_;
        if (overlong_) {
            Skip(Skipped::kTooLong);
        } else {
            Line(pending_);
        }
        pending_.clear();
        overlong_ = false;
        bytes.remove_prefix(end + 1);
    }
}

void HistoryReader::End() {
    if (pending_.empty() && !overlong_) return;
    ++lineNumber_;
    // A last line without its newline is taken as torn even if it would parse. Clearing the state
    // makes a second End do nothing.
    Skip(overlong_ ? Skipped::kTooLong : Skipped::kTorn);
    pending_.clear();
    overlong_ = false;
}

void HistoryReader::Line(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);  // a file that went through an editor
    if (line.find_first_not_of(" \t") == std::string_view::npos) return;  // blank: nothing lost
    HistoryRecord record;
    if (!ParseHistoryLine(line, record)) {
        // Parsed again only for a refused line, to tell valid JSON that is no record from text
        // that is not JSON.
        const bool json = nlohmann::ordered_json::accept(line);
        Skip(json ? Skipped::kNotRecord : Skipped::kNotJson);
        return;
    }
    // An empty keep_ lets every record through; one that it turns down is not counted as skipped.
    if (keep_ && !keep_(record)) return;
    HistoryEntry entry;
    // Must come before the record is moved from. The result needs no check, as ParseHistoryLine
    // has already accepted this start.
    UtcSeconds(record.start, entry.startSeconds);
    entry.record = std::move(record);
    entry.lineNumber = lineNumber_;
    entries_.push_back(std::move(entry));
}

void HistoryReader::Skip(Skipped::Why why) {
    // Counts every skipped line, while the details are stored for the first kWarningLimit only.
    ++skippedCount_;
    if (skipped_.size() < kWarningLimit) skipped_.push_back(Skipped{lineNumber_, why});
}

std::vector<HistoryEntry> HistoryReader::NewestFirst() const {
    std::vector<HistoryEntry> sorted = entries_;
    std::stable_sort(sorted.begin(), sorted.end(), [](const HistoryEntry& a, const HistoryEntry& b) {
        if (a.startSeconds != b.startSeconds) return a.startSeconds > b.startSeconds;
        // For equal start times the later line comes first, as the newer one in a file that is
        // appended to.
        return a.lineNumber > b.lineNumber;
    });
    return sorted;
}

std::string UtcIso8601(int64_t seconds) {
    int64_t days = seconds / 86400;
    int64_t rest = seconds % 86400;
    // Before 1970 the remainder is negative, so a day is borrowed: -1 becomes day -1 with 86399
    // seconds, 1969-12-31T23:59:59Z.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    int64_t year = 0;
    unsigned month = 0, day = 0;
    CivilFromDays(days, year, month, day);
    char text[48];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02u:%02u:%02uZ", static_cast<long long>(year), month, day,
                  static_cast<unsigned>(rest / 3600), static_cast<unsigned>(rest / 60 % 60),
                  static_cast<unsigned>(rest % 60));
    return text;
}

// Takes a date alone (midnight UTC) or a date with a time; a time without a zone counts as UTC.
// seconds is written only on success.
bool UtcSeconds(std::string_view text, int64_t& seconds) {
    size_t at = 0;
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!Digits(text, at, 4, year) || !Expect(text, at, '-') || !Digits(text, at, 2, month) || !Expect(text, at, '-') ||
        !Digits(text, at, 2, day))
        return false;
    // The month is tested before DaysInMonth uses it as an index.
    if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return false;
    int64_t offset = 0;
    if (at < text.size()) {
        if (text[at] != 'T' && text[at] != 't' && text[at] != ' ') return false;
        ++at;
        if (!Digits(text, at, 2, hour) || !Expect(text, at, ':') || !Digits(text, at, 2, minute)) return false;
        if (at < text.size() && text[at] == ':') {
            ++at;
            if (!Digits(text, at, 2, second)) return false;
            // A fraction needs at least one digit and is then dropped, not rounded.
            if (at < text.size() && (text[at] == '.' || text[at] == ',')) {
                ++at;
                const size_t first = at;
                while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
                if (at == first) return false;
            }
        }
        // Second 60 allows for a leap second; 23:59:60 comes out as 00:00:00 of the next day.
        if (hour > 23 || minute > 59 || second > 60) return false;
        if (at < text.size()) {
            if (text[at] == 'Z' || text[at] == 'z') {
                ++at;
            } else if (text[at] == '+' || text[at] == '-') {
                const int sign = text[at] == '-' ? -1 : 1;
                ++at;
                unsigned offsetHours = 0, offsetMinutes = 0;
                if (!Digits(text, at, 2, offsetHours)) return false;
                // The colon is optional, the minutes are not: +02:00 and +0200 pass, +02 fails.
                if (at < text.size() && text[at] == ':') ++at;
                if (!Digits(text, at, 2, offsetMinutes) || offsetHours > 23 || offsetMinutes > 59) return false;
                offset = sign * static_cast<int64_t>(offsetHours * 3600 + offsetMinutes * 60);
            } else {
                return false;
            }
        }
        if (at != text.size()) return false;
    }
    // The offset is subtracted to get UTC: 2024-03-01T01:30+02:00 less 7200 seconds is
    // 2024-02-29T23:30:00Z.
    seconds = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
    return true;
}

}  // namespace fennwick::cli
