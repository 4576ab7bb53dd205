// The path separator on POSIX systems (see common/path_separator.h).
#pragma once

#define FENNWICK_PATH_SEPARATOR "/"
