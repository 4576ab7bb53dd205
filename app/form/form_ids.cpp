// The form's ids as the core knows them (app/form/form_ids.h) against the ids the resource script builds
// the form from (resources/resource_ids.h): a difference does not compile.
#include "app/form/form_ids.h"

#include "resources/resource_ids.h"

namespace fennwick {

static_assert(kIdProgressBar == IDC_PROGRESS_BAR);
static_assert(kIdProgressCounter == IDC_PROGRESS_COUNTER);
static_assert(kIdPortField == IDC_PORT_FIELD);
static_assert(kIdVersionField == IDC_VERSION_FIELD);
static_assert(kIdUpdateButton == IDC_UPDATE_BUTTON);
static_assert(kIdStatusLine == IDC_STATUS_LINE);
static_assert(kIdVersionButton == IDC_SOFTWARE_VERSION_BUTTON);
static_assert(kIdPayloadFolderField == IDC_PAYLOAD_FOLDER_FIELD);
static_assert(kIdStatePicture == IDC_STATE_PICTURE);
static_assert(kIdStartButton == IDC_START_BUTTON);
static_assert(kIdVersionStatic == IDC_VERSION_TEXT);
static_assert(kIdSearchLabel == IDC_SEARCH_TEXT);
static_assert(kIdWaitLabel == IDC_WAIT_TEXT);
static_assert(kIdUnusedField == IDC_SPARE_FIELD);
static_assert(kIdUnusedButton == IDC_SPARE_BUTTON);
static_assert(kIdInstruction1 == IDC_INSTRUCTION_COMPAT);
static_assert(kIdInstruction2 == IDC_INSTRUCTION_ADMIN);
static_assert(kIdInstruction3 == IDC_INSTRUCTION_HUB);
static_assert(kIdInstruction4 == IDC_INSTRUCTION_DURATION);
static_assert(kIdInstruction5 == IDC_INSTRUCTION_HOWTO);

static_assert(kStatePictureBitmap[kStateReady] == IDB_STATE_READY);
static_assert(kStatePictureBitmap[kStateRunning] == IDB_STATE_RUNNING);
static_assert(kStatePictureBitmap[kStatePass] == IDB_STATE_PASS);
static_assert(kStatePictureBitmap[kStateFail] == IDB_STATE_FAIL);
static_assert(kStatePictureBitmap[kStateSearching] == IDB_STATE_SEARCHING);

}  // namespace fennwick
