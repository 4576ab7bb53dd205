// The path separator on Windows (see common/path_separator.h).
#pragma once

#define FENNWICK_PATH_SEPARATOR "\\"
