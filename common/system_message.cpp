#include "common/system_message.h"

namespace fennwick {

size_t Utf8CutLength(const std::string& text, size_t maxBytes) {
    if (maxBytes == 0 || text.size() <= maxBytes) return text.size();
    size_t cut = maxBytes;
    // Back off over continuation bytes (10xxxxxx) to the start of the character that would be cut.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return cut;
}

}  // namespace fennwick
