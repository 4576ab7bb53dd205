// The words fennwick-cli shows a person: English by default, German when the locale asks for it.
// The engine and the form speak in their own texts (German form texts, the engine's English
// status lines); these functions turn them into short phrases for a terminal. The own texts stay
// available (JSON "text" members, the log file).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "engine/mode_switching.h"

namespace fennwick::cli {

enum class Language { kEnglish, kGerman };

// LC_ALL, else LC_MESSAGES, else LANG (the first one set and not empty decides): German when it
// starts with "de", else English. When none is set (Windows sets none), the user's display
// language (UserInterfaceLanguage) decides: German for "de".
Language LanguageFromEnvironment();
// The same choice from variable (the value of a variable, null when unset) and the display
// language's two-letter code.
Language ChooseLanguage(const std::function<const char*(const char*)>& variable, const std::string& displayLanguage);

// Picks the text of the language.
inline const char* Pick(Language language, const char* english, const char* german) {
    return language == Language::kGerman ? german : english;
}

// The phase of a status text of the engine or the form, in words ("switching to download mode",
// "sending modem.wrapped 5/7", "programming"); the text itself when it is none of the known ones.
// `fileIndex` is the 1-based place of the file being sent (0 when unknown).
std::string StatusWords(std::string_view statusText, Language language, int fileIndex = 0);

// A message box of the form or the engine (`kind` is its caption) in words.
std::string MessageWords(std::string_view kind, std::string_view text, Language language);

// Where a stopped update left the modem, as the engine's recovery found it (its last
// RecoveryState on the channel), beginning with "; " to follow what stopped the run. A port that did
// not come back is named with the come-back limit; no other cause is given.
std::string StoppedModemWords(RecoveryState state, Language language, uint32_t comeBackLimitMs);

// The file name of a "Downloading <name>......" status (name plus its extension: "modem.wrapped",
// "productConfig.bin"); empty for other texts.
std::string DownloadingFileName(std::string_view statusText);

// The choices a yes-or-no question offers: "[y/n]", in German "[j/n]".
// Whether a form's text is its message of a passed update (the result line of the run says it).
bool IsPassedText(std::string_view text);

const char* YesNoChoices(Language language);
// True for an answer that says yes in either language: y, yes, j, ja, in any case (the line end
// and trailing blanks already cut off).
bool IsYesAnswer(std::string_view answer);

}  // namespace fennwick::cli
