#include <cstring>
#include <string>

#include "common/system_message.h"

namespace fennwick {

std::string SystemMessageText(unsigned long code, size_t maxBytes, unsigned) {
    const char* text = std::strerror(static_cast<int>(code));
    std::string message = text && *text ? text : "system error " + std::to_string(code);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    message.resize(Utf8CutLength(message, maxBytes));
    return message;
}

}  // namespace fennwick
