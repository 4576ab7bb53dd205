#include "app/terminal/firmware_check.h"

#include <fstream>
#include <span>

#include "app/update_controller.h"
#include "host/payload.h"
#include "tools/firmware_set.h"

namespace fennwick::cli {

bool ReadWholeFile(const std::string& path, std::vector<unsigned char>& bytes) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    if (size < 0) return false;
    file.seekg(0, std::ios::beg);
    bytes.resize(static_cast<size_t>(size));
    if (size > 0) file.read(reinterpret_cast<char*>(bytes.data()), size);
    return static_cast<bool>(file) || file.gcount() == size;
}

FirmwareSetCheck CheckFirmwareFolder(const std::string& folder) {
    FirmwareSetCheck check;
    for (const PayloadFile& row : PayloadFileTable) {
        const std::string path = PayloadFilePath(folder, row.fileName);
        std::vector<unsigned char> bytes;
        if (!ReadWholeFile(path, bytes)) {
            check.missing = true;
            check.problems.push_back(path + ": missing or unreadable");
            continue;
        }
        const std::string problem = CheckArchive(std::span<const uint8_t>(bytes.data(), bytes.size()));
        if (!problem.empty()) check.problems.push_back(path + ": " + problem);
    }
    return check;
}

}  // namespace fennwick::cli
