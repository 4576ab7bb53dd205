// The rejection log's file on Windows: opened as it always was. Creating a symbolic link there
// needs a right that ordinary users do not hold, and the working folder is the user's own.
#include "engine/rejection_log_file.h"

namespace fennwick {

std::FILE* OpenRejectionFile(const std::string& name, bool append, std::string& refusal) {
    refusal.clear();
    return std::fopen(name.c_str(), append ? "a" : "w");
}

}  // namespace fennwick
