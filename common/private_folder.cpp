/*
 * Turns the recorded facts of a folder into a one-line refusal, or an empty string when it passes,
 * without a system call of its own.
 */
#include "common/private_folder.h"

#include <cstdio>

namespace fennwick {

std::string PrivateFolderProblem(const std::string& path, const FolderFacts& facts, unsigned uid) {
    const std::string advice = "; remove it, or set FENNWICK_PORTS_DIR and FENNWICK_REGISTRY to places of your own";
    if (!facts.exists) return path + " does not exist";
    if (facts.isLink) return "refusing " + path + ": it is a symbolic link, not a folder" + advice;
    if (!facts.isDirectory) return "refusing " + path + ": it is not a folder" + advice;
    if (facts.owner != uid)
        return "refusing " + path + ": it belongs to user " + std::to_string(facts.owner) + ", not to you (" +
               std::to_string(uid) + ")" + advice;
    // 022 masks the write bits of group and others: 0755 passes, while 0775 leaves 020 and is
    // refused.
    if (facts.mode & 022) {
        char mode[8];
        // The mask allows four octal digits at most, so mode always fits.
        std::snprintf(mode, sizeof mode, "%04o", facts.mode & 07777);
        return "refusing " + path + ": others may write into it (mode " + mode + "); chmod 700 it" + advice;
    }
    return {};
}

}  // namespace fennwick
