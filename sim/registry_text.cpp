#include "sim/registry_text.h"

#include <cctype>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace fennwick::sim {

namespace {

const char kHeader[] = "Windows Registry Editor Version 5.00";
const char kRoot[] = "HKEY_LOCAL_MACHINE\\";

std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string TrimLineEnd(std::string line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    return line;
}

}  // namespace

std::string EnumKeyPath(const RegistryState& state) {
    return "SYSTEM\\CurrentControlSet\\Services\\" + state.service + "\\Enum";
}

std::string DeviceParametersKeyPath(const RegistryState& state) {
    return "SYSTEM\\CurrentControlSet\\Enum\\" + state.instance + "\\Device Parameters";
}

std::string RenderManagedSections(const RegistryState& state, bool forImport) {
    std::string out;
    out += "[" + std::string(kRoot) + EnumKeyPath(state) + "]\r\n";
    out += state.present ? "\"Count\"=dword:00000001\r\n" : "\"Count\"=dword:00000000\r\n";
    if (state.present)
        out += "\"0\"=" + Quoted(state.instance) + "\r\n";
    else if (forImport)
        out += "\"0\"=-\r\n";
    out += "\r\n";
    out += "[" + std::string(kRoot) + DeviceParametersKeyPath(state) + "]\r\n";
    out += "\"PortName\"=" + Quoted("COM" + std::to_string(state.com)) + "\r\n";
    out += "\r\n";
    return out;
}

std::string MergeRegistryText(const std::string& existing, const RegistryState& state) {
    const std::string managedA = Lower("[" + std::string(kRoot) + EnumKeyPath(state) + "]");
    const std::string managedB = Lower("[" + std::string(kRoot) + DeviceParametersKeyPath(state) + "]");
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
            skipping = key == managedA || key == managedB;
        }
        if (skipping) continue;
        if (line.empty() && (kept.empty() || kept.ends_with("\r\n\r\n")))
            continue;  // no runs of blank lines
        kept += line + "\r\n";
    }
    if (!kept.empty() && !kept.ends_with("\r\n\r\n")) kept += "\r\n";
    return std::string(kHeader) + "\r\n\r\n" + kept + RenderManagedSections(state);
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
        ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n <= 0) {
            close(fd);
            unlink(temporary.c_str());
            error = "cannot write " + temporary;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    if (close(fd) != 0 || rename(temporary.c_str(), path.c_str()) != 0) {
        unlink(temporary.c_str());
        error = "cannot replace " + path;
        return false;
    }
    return true;
}

std::string WineImportText(const RegistryState& state) {
    return std::string(kHeader) + "\r\n\r\n" + RenderManagedSections(state, true);
}

}  // namespace fennwick::sim
