// The terminal's escaping of outside text (app/cli/output/outside_text.h), the engine's trace as the
// log files hold it, and JSON's quoting: for any bytes the results are valid UTF-8 and hold no
// character a terminal acts on (but, where kept, the text's own line ends); text escaped once comes
// through a second time unchanged; printable UTF-8 stays as it is; a kept line end is the only
// difference between the two forms.
#include <cstdint>
#include <string>
#include <string_view>

#include "app/cli/output/json_line.h"
#include "app/cli/output/outside_text.h"
#include "app/cli/output/text_encoding.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using namespace fennwick::cli;

// Valid UTF-8 without a control character or one that acts on the screen; '\n' where allowed.
bool SafeToShow(std::string_view text, bool lineBreaks) {
    for (size_t i = 0; i < text.size();) {
        uint32_t value = 0;
        const size_t length = Utf8SequenceAt(text, i, value);
        if (length == 0) return false;
        if ((value < 0x20 && !(lineBreaks && value == '\n')) || value == 0x7F || ActsOnScreen(value)) return false;
        i += length;
    }
    return true;
}

size_t LineEnds(std::string_view text) {
    size_t count = 0;
    for (char c : text) count += c == '\n' ? 1 : 0;
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const std::string field = EscapeControls(text);
    FUZZ_EXPECT(SafeToShow(field, false));
    FUZZ_EXPECT(field.size() <= 4 * text.size());
    FUZZ_EXPECT(EscapeControls(field) == field);
    if (SafeToShow(text, false)) FUZZ_EXPECT(field == text);

    const std::string kept = EscapeControls(text, LineBreaks::kKeep);
    FUZZ_EXPECT(SafeToShow(kept, true));
    FUZZ_EXPECT(LineEnds(kept) == LineEnds(text));
    FUZZ_EXPECT(EscapeControls(kept, LineBreaks::kKeep) == kept);
    std::string keptAsField;
    for (char c : kept) keptAsField += c == '\n' ? std::string("\\n") : std::string(1, c);
    FUZZ_EXPECT(keptAsField == field);

    const std::string trace = EscapeEngineTrace(text);
    FUZZ_EXPECT(SafeToShow(trace, true));
    FUZZ_EXPECT(LineEnds(trace) == LineEnds(text));

    const std::string json = JsonQuote(text);
    FUZZ_EXPECT(SafeToShow(json, false));
    FUZZ_EXPECT(json.size() >= 2 && json.front() == '"' && json.back() == '"');
    FUZZ_EXPECT(EscapeControls(json) == json);  // a JSON line reaches the terminal as it is
    return 0;
}
