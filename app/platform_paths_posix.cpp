/*
 * Defines '/' as separator; the header's extern gives it external linkage.
 */
#include "app/platform_paths.h"

namespace fennwick {

const char kPlatformPathSeparator = '/';

}  // namespace fennwick
