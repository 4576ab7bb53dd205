#include "sim/registry_text.h"

#include <cctype>
#include <cstdio>
#include <vector>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace fennwick::sim {

namespace {

const char kHeader[] = "Windows Registry Editor Version 5.00";
const char kRoot[] = "HKEY_LOCAL_MACHINE\\";

// Unquoted is the inverse for text written here: A\B becomes "A\\B" and comes back as A\B.
std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Registry key names ignore case, so both sides of a comparison pass through here. The cast
// matters because tolower is undefined for negative char values.
std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string TrimLineEnd(std::string line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    return line;
}

// The text of a quoted registry-export string ("a\\b" -> a\b).
std::string Unquoted(const std::string& text) {
    std::string out;
    // Takes the first and last characters to be the quotes and skips both. The bound on the next
    // line keeps an escape from stepping onto the closing quote.
    for (size_t k = 1; k + 1 < text.size(); ++k) {
        if (text[k] == '\\' && k + 2 < text.size()) ++k;
        out += text[k];
    }
    return out;
}

// The Enum key with the given instances listed as "0", "1", ... (forImport: a deletion of "0"
// when none is left).
std::string RenderEnumSection(const RegistryState& state, const std::vector<std::string>& instances,
                              bool forImport) {
    char count[32];
    std::snprintf(count, sizeof count, "\"Count\"=dword:%08x\r\n", static_cast<unsigned>(instances.size()));
    std::string out = "[" + std::string(kRoot) + EnumKeyPath(state) + "]\r\n" + count;
    for (size_t k = 0; k < instances.size(); ++k)
        out += "\"" + std::to_string(k) + "\"=" + Quoted(instances[k]) + "\r\n";
    // An import only adds or overwrites values, so a "0" from an earlier import would outlive a
    // Count of 0 without this deletion. A file is rewritten whole and needs none.
    if (instances.empty() && forImport) out += "\"0\"=-\r\n";
    return out + "\r\n";
}

std::string RenderOwnSections(const RegistryState& state) {
    std::string out;
    if (!state.location.empty()) {
        out += "[" + std::string(kRoot) + InstanceKeyPath(state) + "]\r\n";
        out += "\"LocationInformation\"=" + Quoted(state.location) + "\r\n\r\n";
    }
    out += "[" + std::string(kRoot) + DeviceParametersKeyPath(state) + "]\r\n";
    out += "\"PortName\"=" + Quoted("COM" + std::to_string(state.com)) + "\r\n";
    out += "\r\n";
    return out;
}

}  // namespace

std::string EnumKeyPath(const RegistryState& state) {
    return "SYSTEM\\CurrentControlSet\\Services\\" + state.service + "\\Enum";
}

std::string DeviceParametersKeyPath(const RegistryState& state) {
    return "SYSTEM\\CurrentControlSet\\Enum\\" + state.instance + "\\Device Parameters";
}

std::string InstanceKeyPath(const RegistryState& state) {
    return "SYSTEM\\CurrentControlSet\\Enum\\" + state.instance;
}

std::string RenderManagedSections(const RegistryState& state, bool forImport) {
    std::vector<std::string> instances;
    if (state.present) instances.push_back(state.instance);
    return RenderEnumSection(state, instances, forImport) + RenderOwnSections(state);
}

std::string MergeRegistryText(const std::string& existing, const RegistryState& state) {
    const std::string managedA = Lower("[" + std::string(kRoot) + EnumKeyPath(state) + "]");
    const std::string managedB = Lower("[" + std::string(kRoot) + DeviceParametersKeyPath(state) + "]");
    const std::string managedC = Lower("[" + std::string(kRoot) + InstanceKeyPath(state) + "]");
    std::vector<std::string> others;  // the other modems' instances in the Enum key
    bool inEnum = false;
    std::string kept;
    bool skipping = false;
    size_t start = 0;
    while (start < existing.size()) {
        size_t end = existing.find('\n', start);
        if (end == std::string::npos) end = existing.size();
        std::string line = TrimLineEnd(existing.substr(start, end - start));
        start = end + 1;
        if (line.rfind("Windows Registry Editor", 0) == 0 || line.rfind("REGEDIT4", 0) == 0) continue;
        if (!line.empty() && line[0] == '[') {
            std::string key = Lower(line);
            inEnum = key == managedA;
            // The flags hold until the next '[' line. The instance key is dropped only when a
            // location will be written again; otherwise its old section is kept.
            skipping = inEnum || key == managedB || (!state.location.empty() && key == managedC);
        }
        if (inEnum && !line.empty() && line[0] == '"' && line.rfind("\"Count\"", 0) != 0) {
            // In "0"="USB\\X" the match starts at the quote that ends the name, so adding 2 lands
            // on the opening quote of the value. The old number is ignored, because rendering
            // numbers the list afresh.
            const size_t equals = line.find("\"=\"");
            if (equals != std::string::npos) {
                const std::string instance = Unquoted(line.substr(equals + 2));
                // Dropping this modem's own entry here prevents a duplicate when it is added
                // below, and is what removes it while away.
                if (Lower(instance) != Lower(state.instance)) others.push_back(instance);
            }
        }
        if (skipping) continue;
        if (line.empty() && (kept.empty() || kept.ends_with("\r\n\r\n")))
            continue;  // no runs of blank lines
        kept += line + "\r\n";
    }
    // Ends the kept text with a blank line, so the Enum section does not stick to the last kept
    // value.
    if (!kept.empty() && !kept.ends_with("\r\n\r\n")) kept += "\r\n";
    // With another instance A listed and this one B, presence gives "0"=A, "1"=B and Count 2;
    // absence gives "0"=A and Count 1.
    if (state.present) others.push_back(state.instance);
    return std::string(kHeader) + "\r\n\r\n" + kept + RenderEnumSection(state, others, false) +
           RenderOwnSections(state);
}

bool WriteFileAtomically(const std::string& path, const std::string& content, std::string& error) {
    std::string temporary = path + ".tmp." + std::to_string(getpid());
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = "cannot create " + temporary;
        return false;
    }
    size_t done = 0;
    while (done < content.size()) {
        // write() may take fewer bytes than offered, so the loop goes on from `done`. Empty
        // content skips the loop and yields an empty file.
        ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n <= 0) {
            close(fd);
            unlink(temporary.c_str());
            error = "cannot write " + temporary;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    // Some file systems report a failed write only at close(), so the rename must wait for its
    // result, or a damaged file could replace a good one.
    if (close(fd) != 0 || rename(temporary.c_str(), path.c_str()) != 0) {
        unlink(temporary.c_str());
        error = "cannot replace " + path;
        return false;
    }
    return true;
}

bool MergeIntoRegistryFile(const std::string& path, const RegistryState& state, std::string& error) {
    const std::string lockPath = path + ".lock";
    const int lockFd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockFd >= 0) flock(lockFd, LOCK_EX);
    std::string existing;
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) existing.append(buffer, n);
        std::fclose(file);
    }
    const bool written = WriteFileAtomically(path, MergeRegistryText(existing, state), error);
    if (lockFd >= 0) close(lockFd);  // releases the lock
    return written;
}

std::string WineImportText(const RegistryState& state) {
    return std::string(kHeader) + "\r\n\r\n" + RenderManagedSections(state, true);
}

}  // namespace fennwick::sim
