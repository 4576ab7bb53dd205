/*
 * Returns the given controls unchanged, with nothing placed in between.
 */
#include "app/win32/form_observer.h"

namespace fennwick {

FormControls& ObservedFormControls(FormControls& controls) { return controls; }

}  // namespace fennwick
