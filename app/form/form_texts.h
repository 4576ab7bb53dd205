// The texts of the form that the portable core and the front ends share. All UTF-8.
#pragma once

#include "app/form/form_ids.h"
#include "app/core/update_rules.h"  // the texts the update shows (kSearchingText, kReadyText, the close question)

namespace fennwick {

// The message shown when a state picture (app/form/form_ids.h) cannot be loaded, by state.
inline constexpr const char* kStatePictureLoadFailText[kStatePictureCount] = {
    "Load Ready icon fail!", "Load Running icon fail!", "Load Pass icon fail!",
    "Load Fail icon fail!", "Load Fail icon fail!"};
inline constexpr const char* kUnknownStateText = "unknow state!";

// Texts of the form.
inline constexpr const char* kApplicationTitle = "Fennwick";
inline constexpr const char* kWindowTitle = "DL_BX470_PLV_AT_EUV1.00.07";
inline constexpr const char* kInitialPortText = "COM1";
inline constexpr const char* kSecondInstanceText = "The update tool is running now!";
inline constexpr const char* kPayloadFolderErrorText = "source file path error!";

}  // namespace fennwick
