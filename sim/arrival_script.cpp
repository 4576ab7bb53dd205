#include "sim/arrival_script.h"

#include <cstdio>
#include <set>

namespace fennwick::sim {

namespace {

constexpr uint64_t kLongestTimeMs = 86400ull * 1000;
constexpr size_t kLongestName = 32;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Splits at blanks; a double-quoted word keeps its blanks.
bool Words(const std::string& line, std::vector<std::string>& words, std::string& error) {
    words.clear();
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && IsBlank(line[i])) ++i;
        if (i >= line.size()) break;
        std::string word;
        while (i < line.size() && !IsBlank(line[i])) {
            if (line[i] == '"') {
                const size_t close = line.find('"', i + 1);
                if (close == std::string::npos) {
                    error = "a double quote without its closing one";
                    return false;
                }
                word += line.substr(i + 1, close - i - 1);
                i = close + 1;
            } else {
                word += line[i++];
            }
        }
        words.push_back(word);
    }
    return true;
}

bool ParseTime(const std::string& text, std::optional<uint64_t>& atMs) {
    if (text == "now") {
        atMs.reset();
        return true;
    }
    std::string digits = text;
    uint64_t scale = 1;  // milliseconds per unit
    if (digits.size() > 2 && digits.compare(digits.size() - 2, 2, "ms") == 0) {
        digits.resize(digits.size() - 2);
    } else if (digits.size() > 1 && digits.back() == 's') {
        digits.pop_back();
        scale = 1000;
    }
    const size_t dot = digits.find('.');
    std::string whole = digits.substr(0, dot);
    std::string fraction = dot == std::string::npos ? "" : digits.substr(dot + 1);
    if (whole.empty() || whole.size() > 9 || (dot != std::string::npos && (scale != 1000 || fraction.empty() ||
                                                                           fraction.size() > 3)))
        return false;
    uint64_t value = 0;
    for (char c : whole + fraction) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    for (size_t k = fraction.size(); k < 3 && scale == 1000 && !fraction.empty(); ++k) value *= 10;
    const uint64_t ms = fraction.empty() ? value * scale : value;
    if (ms > kLongestTimeMs) return false;
    atMs = ms;
    return true;
}

bool GoodName(const std::string& name) {
    if (name.empty() || name.size() > kLongestName) return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            return false;
    return true;
}

}  // namespace

bool ParseArrivalLine(const std::string& line, ArrivalStep& step, bool& isStep, std::string& error) {
    isStep = false;
    std::vector<std::string> words;
    if (!Words(line, words, error)) return false;
    if (words.empty() || words[0][0] == '#') return true;
    step = ArrivalStep{};
    if (!ParseTime(words[0], step.atMs)) {
        error = "bad time \"" + words[0] + "\" (now, milliseconds such as 250 or 250ms, or seconds such as 1.5s)";
        return false;
    }
    if (words.size() < 2) {
        error = "a time without a step (arrive NAME, leave NAME or end)";
        return false;
    }
    const std::string& what = words[1];
    if (what == "end") {
        if (words.size() != 2) {
            error = "\"end\" takes nothing after it";
            return false;
        }
        step.kind = ArrivalStep::Kind::End;
        isStep = true;
        return true;
    }
    if (what != "arrive" && what != "leave") {
        error = "unknown step \"" + what + "\" (arrive NAME, leave NAME or end)";
        return false;
    }
    step.kind = what == "arrive" ? ArrivalStep::Kind::Arrive : ArrivalStep::Kind::Leave;
    if (words.size() < 3 || !GoodName(words[2])) {
        error = "\"" + what + "\" needs a modem name of 1 to 32 letters, digits, '-' or '_'";
        return false;
    }
    step.name = words[2];
    if (step.kind == ArrivalStep::Kind::Leave && words.size() != 3) {
        error = "\"leave NAME\" takes nothing after the name";
        return false;
    }
    step.arguments.assign(words.begin() + 3, words.end());
    isStep = true;
    return true;
}

bool ParseArrivalScript(const std::string& text, std::vector<ArrivalStep>& steps, std::string& error) {
    steps.clear();
    std::set<std::string> plugged;
    uint64_t lastMs = 0;
    bool ended = false;
    int number = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        ++number;
        ArrivalStep step;
        bool isStep = false;
        std::string problem;
        auto fail = [&](const std::string& what) {
            steps.clear();
            error = "line " + std::to_string(number) + ": " + what;
            return false;
        };
        if (!ParseArrivalLine(line, step, isStep, problem)) return fail(problem);
        if (!isStep) continue;
        step.line = number;
        if (ended) return fail("a step after \"end\"");
        const uint64_t at = step.atMs.value_or(lastMs);
        if (at < lastMs)
            return fail("timed at " + std::to_string(at) + " ms, before the step above it (" + std::to_string(lastMs) +
                        " ms)");
        lastMs = at;
        if (step.kind == ArrivalStep::Kind::Arrive && !plugged.insert(step.name).second)
            return fail(step.name + " is plugged in already (it must leave first)");
        if (step.kind == ArrivalStep::Kind::Leave && plugged.erase(step.name) == 0)
            return fail(step.name + " is not plugged in");
        ended = step.kind == ArrivalStep::Kind::End;
        steps.push_back(std::move(step));
    }
    return true;
}

std::string ArrivalImei(int k) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "3569380356%04d", k % 10000);
    // The check digit of an IMEI: every second digit from the left doubled, digits of the results
    // summed, and the digit that makes the sum a multiple of ten.
    int sum = 0;
    for (int i = 0; i < 14; ++i) {
        int d = digits[i] - '0';
        if (i % 2 == 1) d = d * 2 > 9 ? d * 2 - 9 : d * 2;
        sum += d;
    }
    return std::string(digits) + static_cast<char>('0' + (10 - sum % 10) % 10);
}

std::string ArrivalLocation(int k) {
    char text[32];
    std::snprintf(text, sizeof text, "Port_#%04d.Hub_#0002", k % 10000);
    return text;
}

std::string ArrivalInstance(const std::string& name) { return "USB\\VID_4B5E&PID_7A31&MI_00\\7&" + name + "&0&0000"; }

}  // namespace fennwick::sim
