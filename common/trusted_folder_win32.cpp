// Trusted folder chains on Windows: the tool's places there are its fixed folder or the user's own
// profile, so the levels are only made when missing (CreateDirectoryA); nothing is checked or held.
#include <windows.h>

#include "common/trusted_folder.h"

namespace fennwick {

namespace {

bool IsFolder(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

void TrustedFolderChain::Close() { levels_.clear(); }

bool TrustedFolderChain::RemoveInnermost() {
    if (levels_.size() < 2 || !RemoveDirectoryA(levels_.back().path.c_str())) return false;
    levels_.pop_back();
    return true;
}

void TrustedFolderChain::RemoveMadeLevels() {
    while (!levels_.empty() && levels_.back().made && RemoveInnermost()) {
    }
}

bool TrustedFolderChain::Open(const std::string& path, const TrustedFolderOptions& options, std::string& error) {
    Close();
    error.clear();
    size_t begin = 0;
    while (begin <= path.size()) {
        size_t end = path.find_first_of("\\/", begin);
        if (end == std::string::npos) end = path.size();
        const std::string name = path.substr(begin, end - begin);
        begin = end + 1;
        if (name.empty()) continue;
        if (levels_.empty() && name.size() == 2 && name[1] == ':') {  // a drive: nothing to make
            levels_.push_back(Level{-1, name, name, false});
            continue;
        }
        if (!DescendOne(name, options, false, path, error)) {
            RemoveMadeLevels();
            Close();
            return false;
        }
    }
    if (levels_.empty()) error = "refusing an empty folder name";
    return !levels_.empty();
}

bool TrustedFolderChain::Descend(const std::string& name, const TrustedFolderOptions& options, std::string& error) {
    error.clear();
    return DescendOne(name, options, true, name, error);
}

bool TrustedFolderChain::DescendOne(const std::string& name, const TrustedFolderOptions& options, bool,
                                    const std::string&, std::string& error) {
    const std::string path = levels_.empty() ? name : levels_.back().path + "\\" + name;
    bool made = false;
    if (!IsFolder(path)) {
        if (!options.create || !CreateDirectoryA(path.c_str(), nullptr)) {
            error = "cannot make the folder " + path;
            return false;
        }
        made = true;
    }
    levels_.push_back(Level{-1, path, name, made});
    return true;
}

int CreateFreshFileAt(int, const char*, unsigned, std::string& error) {
    error = "no folder descriptors on Windows";
    return -1;
}

bool RemoveFileAt(int, const char*) { return false; }

}  // namespace fennwick
