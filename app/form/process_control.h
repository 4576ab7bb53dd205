// ProcessControl: ending the process and the host preparation steps of the form's initial update,
// behind an interface so that tests record them instead; SystemProcessControl is the real thing.
#pragma once

#include <string>

namespace fennwick {

class ProcessControl {
public:
    virtual ~ProcessControl() = default;
    // Ends the process at once with the exit code: no window is destroyed, only the run time's own
    // exit work runs. A test implementation records the call and returns; callers stop their work
    // straight after calling it.
    virtual void EndProcess(int exitCode) = 0;
    // Removes the payload folder with its files (RemovePayloadFolder). True when it is gone.
    virtual bool RemovePayloadFolder() = 0;
    // Host preparation of the initial update.
    virtual bool StopConnectionManager() = 0;  // StopProcessByName("Quillon_Launcher.exe")
    virtual bool PreparePayloadFolder() = 0;   // the three folder levels
    virtual void ExtractPayload() = 0;         // the seven files; failures reported by the payload code
    // Checks the extracted files against the SHA-256 manifest carried beside the set (straight
    // after ExtractPayload, before any AT command). False when a file is missing or differs.
    virtual bool CheckPayload() = 0;
    virtual std::string PayloadFolder() = 0;   // where the payload lives
};

// The real thing: flushes the standard streams and ends the process with std::_Exit; the host
// functions of host/payload.h and host/process_guard.h.
class SystemProcessControl : public ProcessControl {
public:
    void EndProcess(int exitCode) override;
    bool RemovePayloadFolder() override;
    bool StopConnectionManager() override;
    bool PreparePayloadFolder() override;
    void ExtractPayload() override;
    bool CheckPayload() override;  // CheckExtractedPayload (host/payload_manifest.h)
    std::string PayloadFolder() override;
};

}  // namespace fennwick
