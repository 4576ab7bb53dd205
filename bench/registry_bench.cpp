// One discovery pass (FindModemPort, then the four fallback searches) over a registry export of
// about 15 KB, the size of an export of a machine with a few dozen USB devices. Prints the time of
// a pass; a program, not a test.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/port_discovery.h"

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

    const double pass = SecondsPerPass(passes);
    std::printf("registry export %zu bytes, %d passes: %.3f ms per discovery pass\n", text.size(), passes,
                pass * 1e3);
    std::filesystem::remove_all(pattern);
    return 0;
}
