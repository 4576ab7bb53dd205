#include "app/cli/set_fingerprint.h"

#include <span>
#include <vector>

#include "app/cli/build_info.h"
#include "app/cli/firmware_check.h"
#include "common/path_separator.h"
#include "common/sha256.h"
#include "host/payload.h"

namespace fennwick::cli {

std::string CarriedSetFingerprint() {
    const std::string_view set = kBuildInfo.firmwareSet;
    const size_t at = set.find("sha256 ");
    if (at == std::string_view::npos) return "";
    const std::string_view rest = set.substr(at + 7);
    return std::string(rest.substr(0, rest.find(',')));
}

std::string FolderSetFingerprint(const std::string& folder, std::string& error) {
    std::string listing;
    for (const PayloadFile& row : PayloadFileTable) {
        const std::string path = folder + kPathSeparator + row.fileName;
        std::vector<unsigned char> bytes;
        std::string why;
        if (!ReadWholeFile(path, bytes, why)) {
            error = path + ": " + why;
            return "";
        }
        listing += Sha256Hex(Sha256Of(bytes)) + "  " + row.fileName + "\n";
    }
    const std::string digest = Sha256Hex(
        Sha256Of(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(listing.data()), listing.size())));
    return digest.substr(0, 12);
}

}  // namespace fennwick::cli
