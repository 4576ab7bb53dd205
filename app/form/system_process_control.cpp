#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "app/form/form_texts.h"
#include "app/form/process_control.h"
#include "host/payload.h"
#include "host/payload_manifest.h"
#include "host/process_guard.h"

namespace fennwick {

void SystemProcessControl::EndProcess(int exitCode) {
    // Only the run time's own exit work: the trace on the standard streams must not be lost, but
    // no destructor may run while the other threads still use the objects.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(exitCode);
}

bool SystemProcessControl::RemovePayloadFolder() { return fennwick::RemovePayloadFolder(); }
bool SystemProcessControl::StopConnectionManager() { return StopProcessByName(kConnectionManagerName); }
bool SystemProcessControl::PreparePayloadFolder() { return fennwick::PreparePayloadFolder(); }
void SystemProcessControl::ExtractPayload() { fennwick::ExtractPayload(); }
bool SystemProcessControl::CheckPayload() { return CheckExtractedPayload().empty(); }
std::string SystemProcessControl::PayloadFolder() { return fennwick::PayloadFolder(); }

}  // namespace fennwick
