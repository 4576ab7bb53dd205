/*
 * Maps each step to a string literal, so the returned pointer stays valid for the whole program
 * and the caller must not free it.
 */
#include "engine/update_report.h"

namespace fennwick {

const char* EngineStepId(EngineStep step) {
    switch (step) {
    case EngineStep::kNone: return "none";
    case EngineStep::kCheckList: return "check-list";
    case EngineStep::kOpenPort: return "open-port";
    case EngineStep::kSetup: return "setup";
    case EngineStep::kLeaveDownloadMode: return "leave-download-mode";
    case EngineStep::kCloseAutorun: return "close-autorun";
    case EngineStep::kSwitchToDownload: return "switch-to-download";
    case EngineStep::kSendArchive: return "send-archive";
    case EngineStep::kProgram: return "program";
    case EngineStep::kSwitchBeforeConfig: return "switch-before-config";
    case EngineStep::kRecover: return "recover";
    case EngineStep::kSwitchToNormal: return "switch-to-normal";
    case EngineStep::kFinish: return "finish";
    }
    // With no default in the switch, a compiler can warn when a new step lacks its id.
    return "unknown";
}

}  // namespace fennwick
