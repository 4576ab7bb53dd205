/*
 * Turns the text of a registry export into a map of keys and values and answers key lookups in it.
 * Parse decodes the bytes to UTF-8, splits them into lines and reads these in one pass, where each
 * key line selects the place the following values go to. An error empties the store and is
 * reported with a line number. Paths and value names are stored in lower case; FindKey lowers its
 * argument, but code that searches a key's values map directly must lower the name itself.
 */
#include "host/registry_file.h"
#include "host/registry_file_internal.h"

#include <atomic>
#include <cctype>
#include <vector>

namespace fennwick {

namespace {

// Shared by all stores and threads; failed parses count too.
std::atomic<uint64_t> parseCount{0};

// Folds only A to Z, whatever the locale. Bytes of multi-byte UTF-8 characters pass unchanged, so
// other letters match only in the same case.
std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && Lower(text.substr(0, prefix.size())) == Lower(prefix);
}

// Appends one code point in one to four bytes: U+20AC takes the three-byte branch and gives E2 82
// AC.
void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// The text as UTF-8, whatever of the accepted encodings it came in.
bool DecodeText(std::string_view bytes, std::string& out, std::string& error) {
    if (bytes.size() >= 2 && uint8_t(bytes[0]) == 0xFF && uint8_t(bytes[1]) == 0xFE) {
        if (bytes.size() % 2 != 0) {
            error = "line 1: UTF-16 text with an odd number of bytes";
            return false;
        }
        out.clear();
        for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
            uint32_t unit = uint8_t(bytes[i]) | uint32_t(uint8_t(bytes[i + 1])) << 8;
            // A high surrogate followed by a low one forms a single code point: D83D DE00 gives
            // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step of i skips the low half.
            if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < bytes.size()) {
                uint32_t low = uint8_t(bytes[i + 2]) | uint32_t(uint8_t(bytes[i + 3])) << 8;
                if (low >= 0xDC00 && low < 0xE000) {
                    unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                    i += 2;
                }
            }
            AppendUtf8(out, unit);
        }
        return true;
    }
    // Left in place, the mark would become part of the first line and the header comparison would
    // fail.
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    out.assign(bytes);
    return true;
}

// Dropping '\r' at the end is what makes CR LF files work, since lines are split at '\n' only. The
// result points into the argument's text and must not outlive it.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// Reads a quoted string starting at text[pos] == '"'; pos ends after the closing quote.
bool ReadQuoted(std::string_view text, size_t& pos, std::string& out, std::string& problem) {
    out.clear();
    for (++pos; pos < text.size(); ++pos) {
        char c = text[pos];
        if (c == '"') {
            ++pos;
            return true;
        }
        if (c == '\\') {
            // A backslash at the very end has no character to escape and is refused as well, which
            // also keeps the next read within the text.
            if (pos + 1 >= text.size() || (text[pos + 1] != '\\' && text[pos + 1] != '"')) {
                problem = "unknown escape in a quoted text (only \\\\ and \\\" are allowed)";
                return false;
            }
            c = text[++pos];
        }
        out += c;
    }
    problem = "quoted text without its closing quote";
    return false;
}

// The cast matters: isxdigit is undefined for negative values, which a plain char holding a UTF-8
// byte can have.
bool IsHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

}  // namespace

uint64_t RegistryFileParseCount() { return parseCount.load(); }

bool RegistryFileStore::Parse(std::string_view bytes, std::string& error) {
    parseCount.fetch_add(1);
    // Cleared before decoding, so a decoding error also leaves the store empty.
    keys_.clear();
    std::string text;
    if (!DecodeText(bytes, text, error)) return false;

    std::vector<std::string_view> lines;
    // With <=, an empty text still yields one empty line, so lines is never empty. At the last
    // line end becomes text.size(), and start then passes it and ends the loop.
    for (size_t start = 0; start <= text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(std::string_view(text).substr(start, end - start));
        start = end + 1;
    }

    // Takes a zero-based index and reports it one-based. It returns false so that each error path
    // can both clean up and return in one statement.
    auto fail = [&](size_t index, const std::string& what) {
        keys_.clear();
        error = "line " + std::to_string(index + 1) + ": " + what;
        return false;
    };

    size_t index = 0;
    while (index < lines.size() && Trim(lines[index]).empty()) ++index;
    if (index == lines.size()) return fail(0, "empty file (expected \"Windows Registry Editor Version 5.00\")");
    {
        std::string_view first = Trim(lines[index]);
        // Compared exactly, case included, after trimming.
        if (first != "REGEDIT4" && first != "Windows Registry Editor Version 5.00")
            return fail(index, "not a registry export (expected \"REGEDIT4\" or "
                               "\"Windows Registry Editor Version 5.00\")");
    }

    // Points to the key that receives values. It is null until the first key line, which inSection
    // guards. Later insertions into keys_ do not invalidate it, because std::map does not move its
    // elements.
    RegistryFileKey* current = nullptr;
    RegistryFileKey discarded;  // values of keys that are not kept
    bool inSection = false;
    for (++index; index < lines.size(); ++index) {
        std::string_view line = Trim(lines[index]);
        if (line.find('\0') != std::string_view::npos)
            return fail(index, "NUL byte in the text (UTF-16 without its byte-order mark?)");
        if (line.empty() || line.front() == ';') continue;

        if (line.front() == '[') {
            // A lone "[" fails here too, so the line has at least two characters when size() - 2
            // is computed below.
            if (line.back() != ']') return fail(index, "key line without its closing ']'");
            std::string_view path = line.substr(1, line.size() - 2);
            inSection = true;
            if (!path.empty() && path.front() == '-') {  // a deletion: nothing to keep
                current = &discarded;
                continue;
            }
            if (!StartsWithNoCase(path, "HKEY_")) return fail(index, "key outside the known roots");
            std::string_view root = path.substr(0, path.find('\\'));
            // "HKEY_LOCAL_MACHINE\SOFTWARE\Abc" splits into the root and "SOFTWARE\Abc"; a root
            // without a backslash leaves an empty path.
            std::string_view below = root.size() < path.size() ? path.substr(root.size() + 1) : "";
            if (Lower(root) == "hkey_local_machine") {
                while (!below.empty() && below.back() == '\\') below.remove_suffix(1);
                // Creates the key even if no value follows. A key listed twice continues with the
                // values it already has.
                current = &keys_[Lower(below)];
            } else {
                current = &discarded;
            }
            continue;
        }

        if (line.front() != '"' && line.front() != '@')
            return fail(index, "neither a key, a value nor a comment");
        if (!inSection) return fail(index, "value before the first key");

        std::string name, problem;
        size_t pos = 0;
        // The default value keeps the empty name; for a quoted name, pos ends just behind the
        // closing quote.
        if (line.front() == '@') {
            pos = 1;
        } else if (!ReadQuoted(line, pos, name, problem)) {
            return fail(index, problem);
        }
        std::string_view rest = Trim(line.substr(pos));
        if (rest.empty() || rest.front() != '=') return fail(index, "value name not followed by '='");
        rest = Trim(rest.substr(1));

        RegistryFileValue value;
        if (!rest.empty() && rest.front() == '"') {
            size_t textPos = 0;
            if (!ReadQuoted(rest, textPos, value.text, problem)) return fail(index, problem);
            if (!Trim(rest.substr(textPos)).empty()) return fail(index, "text after the closing quote");
            value.kind = RegistryFileValue::Kind::Text;
        } else if (StartsWithNoCase(rest, "dword:")) {
            std::string_view digits = rest.substr(6);
            // Eight digits at most keep the result within 32 bits: "dword:0000001f" gives 31,
            // "dword:ffffffff" the largest value.
            if (digits.empty() || digits.size() > 8)
                return fail(index, "dword value needs 1 to 8 hexadecimal digits");
            // Checked before the conversion because stoul alone would accept a sign or a "0x"
            // prefix and stop silently at the first foreign character.
            for (char c : digits)
                if (!IsHexDigit(c)) return fail(index, "dword value needs 1 to 8 hexadecimal digits");
            value.kind = RegistryFileValue::Kind::Number;
            value.number = uint32_t(std::stoul(std::string(digits), nullptr, 16));
        } else if (rest == "-") {
            // Takes back a value of this name read earlier for the same key; without one, erase
            // does nothing.
            current->values.erase(Lower(name));
            continue;
        } else if (StartsWithNoCase(rest, "hex")) {
            // hex:..., hex(N):...; continued on following lines while a line ends with '\'.
            size_t colon = rest.find(':');
            if (colon == std::string_view::npos) return fail(index, "hex value without ':'");
            std::string_view data = rest.substr(colon + 1);
            // Each pass checks one physical line. Advancing the outer index consumes the
            // continuation lines, so the main loop resumes after the last of them.
            for (;;) {
                bool continues = !data.empty() && data.back() == '\\';
                if (continues) data.remove_suffix(1);
                for (char c : data)
                    if (!IsHexDigit(c) && c != ',' && c != ' ' && c != '\t')
                        return fail(index, "hex value with a character that is not a hex digit");
                if (!continues) break;
                // index is already past the end here, so the error names the line before it, the
                // last one present.
                if (++index >= lines.size()) return fail(index - 1, "hex value continued past the end");
                data = Trim(lines[index]);
            }
            // The bytes are checked but not stored. The value exists under its name, yet is
            // neither a number nor a text.
            value.kind = RegistryFileValue::Kind::Other;
        } else {
            return fail(index, "value data of an unknown form");
        }
        // A value repeated within a key replaces the earlier one, whatever its kind.
        current->values[Lower(name)] = std::move(value);
    }
    error.clear();
    return true;
}

const RegistryFileKey* RegistryFileStore::FindKey(std::string_view path) const {
    // Static, so the address returned for a key without values of its own stays valid after the
    // call.
    static const RegistryFileKey kEmpty;
    std::string wanted = Lower(path);
    while (!wanted.empty() && wanted.back() == '\\') wanted.pop_back();
    auto it = keys_.lower_bound(wanted);
    if (it != keys_.end() && it->first == wanted) return &it->second;
    // A parent of a listed key exists too. Keys below `wanted` sort after "wanted\".
    it = keys_.lower_bound(wanted + "\\");
    // With only "software\abc\port" stored, "software\abc" is found as its parent. The second
    // search is needed because a sibling such as "software\abc 2" sorts before "software\abc\", a
    // space being smaller than a backslash, and would hide the children from the first search.
    if (it != keys_.end() && it->first.compare(0, wanted.size() + 1, wanted + "\\") == 0) return &kEmpty;
    // The empty path means the root itself, which exists once any key has been kept.
    if (wanted.empty() && !keys_.empty()) return &kEmpty;
    return nullptr;
}

// A store is returned in either case; only a non-empty message tells a malformed file from one
// without keys.
RegistryFileStore ParseRegistryFile(const std::string& path, std::string_view bytes, std::string& message) {
    RegistryFileStore store;
    std::string error;
    message.clear();
    if (!store.Parse(bytes, error)) message = "registry file " + path + ", " + error + "; it is read as empty";
    return store;
}

std::string RegistryFileUnreadable(const std::string& path) {
    return "registry file " + path + " cannot be read: no driver keys are visible";
}

}  // namespace fennwick
