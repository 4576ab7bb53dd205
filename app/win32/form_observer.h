// The seam through which the program hands its form controls to the portable view. The shipped
// program links form_observer_none.cpp (the controls as they are); a test build of the program
// links a file of its own that may watch every call on the way (see tests/e2e/wine_gui.cmake).
#pragma once

#include "app/form/form_view.h"

namespace fennwick {

// The controls the portable view works on: `controls`, or an object that passes every call on to
// them. Called once, on the UI thread, when the form is created; the result lives as long as the
// program.
FormControls& ObservedFormControls(FormControls& controls);

}  // namespace fennwick
