// Compiler annotations for portable code, each empty where the compiler lacks it.
#pragma once

#if defined(__GNUC__) || defined(__clang__)

// Marks a printf-style function: the format is argument formatIndex, the values start at
// firstValueIndex (counting from 1, `this` included for member functions).
#define FENNWICK_PRINTF_FORMAT(formatIndex, firstValueIndex) \
    __attribute__((format(printf, formatIndex, firstValueIndex)))

// Around code that passes a format held in a variable (a stored command format, a format handed
// through): the formats are built by the program, never taken from received text.
#define FENNWICK_FORMAT_FROM_VARIABLE_BEGIN                          \
    _Pragma("GCC diagnostic push")                                   \
    _Pragma("GCC diagnostic ignored \"-Wformat-nonliteral\"")        \
    _Pragma("GCC diagnostic ignored \"-Wformat-security\"")
#define FENNWICK_FORMAT_FROM_VARIABLE_END _Pragma("GCC diagnostic pop")

#else

#define FENNWICK_PRINTF_FORMAT(formatIndex, firstValueIndex)
#define FENNWICK_FORMAT_FROM_VARIABLE_BEGIN
#define FENNWICK_FORMAT_FROM_VARIABLE_END

#endif
