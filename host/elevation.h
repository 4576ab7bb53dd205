// Whether this process runs with the administrator's rights that the carried payload needs on
// Windows (its folder lies below Program Files, and the registry's fallback searches open the
// driver keys with all access).
#pragma once

namespace fennwick {

// Windows: the process token is elevated (TokenElevation); a token that cannot be asked counts as
// elevated, so that the step that needs the rights reports its own failure. POSIX: always true
// (the payload folder there is checked level by level as it is made).
bool HasAdministratorRights();

}  // namespace fennwick
