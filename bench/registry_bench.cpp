// One discovery pass (FindModemPort, then the four fallback searches) over a registry export of
// about 15 KB, the size of an export of a machine with a few dozen USB devices: with the file
// parsed once and reused while unchanged, against parsed again on every key open. Prints both
// times and their ratio; a program, not a test.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/port_discovery.h"
#include "host/registry_file_internal.h"

namespace {

// Unrelated devices first, then the modem under the last driver service of the table, so the
// main search opens every service key before it finds the port.
std::string LargeExport() {
    std::string text = "Windows Registry Editor Version 5.00\r\n\r\n";
    for (int device = 0; text.size() < 15000; ++device) {
        char instance[64];
        std::snprintf(instance, sizeof instance, "USB\\VID_%04X&PID_%04X\\7&%06x&0&%d", 0x1000 + device,
                      0x2000 + device, 0x3a5c00 + device, device % 4);
        std::string escaped;
        for (const char* p = instance; *p; ++p) escaped += *p == '\\' ? std::string("\\\\") : std::string(1, *p);
        text += "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\usbdevice" + std::to_string(device) +
                "\\Enum]\r\n\"Count\"=dword:00000001\r\n\"0\"=\"" + escaped + "\"\r\n\"NextInstance\"=dword:00000001\r\n\r\n";
        text += "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\" + std::string(instance) +
                "\\Device Parameters]\r\n\"SymbolicName\"=\"\\\\??\\\\USB#VID_1000#" + std::to_string(device) +
                "\"\r\n\"SelectiveSuspendEnabled\"=hex:01\r\n\r\n";
    }
    text += "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\plv_bryx_cdc_acm\\Enum]\r\n"
            "\"Count\"=dword:00000001\r\n\"0\"=\"USB\\\\VID_4B5E&PID_7A31&MI_00\\\\6&1a2b3c&0&0000\"\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_4B5E&PID_7A31&MI_00\\6&1a2b3c&0&0000"
            "\\Device Parameters]\r\n\"PortName\"=\"COM7\"\r\n";
    return text;
}

double SecondsPerPass(int passes) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < passes; ++i) {
        int port = fennwick::FindModemPort();
        int fallback = 0;
        fennwick::FindModemPortFallback(fallback);
        if (port != 7) {
            std::fprintf(stderr, "registry-bench: the pass found COM%d, not COM7\n", port);
            std::exit(1);
        }
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / passes;
}

}  // namespace

int main(int argc, char** argv) {
    const int passes = argc > 1 ? std::atoi(argv[1]) : 50;
    char pattern[] = "/tmp/fennwick-regbench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const std::string path = std::string(pattern) + "/registry.reg";
    const std::string text = LargeExport();
    std::ofstream(path, std::ios::binary) << text;
    setenv("FENNWICK_REGISTRY", path.c_str(), 1);
    // Written a minute ago: a file that has just changed is read again until it has been quiet a while.
    timespec written{};
    clock_gettime(CLOCK_REALTIME, &written);
    written.tv_sec -= 60;
    const timespec times[2] = {written, written};
    utimensat(AT_FDCWD, path.c_str(), times, 0);

    fennwick::SetRegistryFileReuse(false);
    uint64_t parses = fennwick::RegistryFileParseCount();
    const double every = SecondsPerPass(passes);
    const double everyParses = double(fennwick::RegistryFileParseCount() - parses) / passes;
    fennwick::SetRegistryFileReuse(true);
    parses = fennwick::RegistryFileParseCount();
    const double once = SecondsPerPass(passes);
    const double onceParses = double(fennwick::RegistryFileParseCount() - parses) / passes;

    std::printf("registry export of %zu bytes, %d discovery passes (main search and fallbacks):\n", text.size(),
                passes);
    std::printf("  parsed on every key open: %8.3f ms per pass, %5.2f parses per pass\n", every * 1e3, everyParses);
    std::printf("  parsed once while unchanged: %5.3f ms per pass, %5.2f parses per pass\n", once * 1e3, onceParses);
    std::printf("  ratio: %.1f times faster\n", every / once);
    std::filesystem::remove_all(pattern);
    return 0;
}
