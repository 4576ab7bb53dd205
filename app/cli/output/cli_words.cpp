#include "app/cli/output/cli_words.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/cli/platform/console.h"
#include "app/core/update_rules.h"
#include "host/payload.h"

namespace fennwick::cli {

namespace {

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

struct StatusRow {
    const char* own;  // the engine's or the form's text (a prefix where it ends in '*')
    const char* english;
    const char* german;
};

// The German column keeps the form's own German texts where it has one.
constexpr StatusRow kStatusRows[] = {
    {kSearchingText, "looking for the modem", "Suche..."},
    {kReadyText, "modem ready", "Bereit..."},
    {kDownloadVersionText, "starting the update", "Download Version..."},
    {"Close autorun......", "closing the modem's autorun", "Autorun des Modems wird geschlossen"},
    {"Switch to Download Mode......", "switching to download mode", "Wechsel in den Download-Modus"},
    {"Switch to Download Mode fail......", "the switch to download mode failed",
     "der Wechsel in den Download-Modus ist fehlgeschlagen"},
    {"start to download......", "switching to download mode", "Wechsel in den Download-Modus"},
    {"Recover Setting......", "returning the modem to normal mode", "Modem wird in den Normalmodus zur\xc3\xbc" "ckgesetzt"},
    {"Recover Setting success!", "the modem is back in normal mode", "das Modem ist wieder im Normalmodus"},
    {"Recover Setting fail!, replug the modem!", "the modem could not be returned to normal mode: replug it",
     "das Modem konnte nicht in den Normalmodus zur\xc3\xbc" "ckgesetzt werden: bitte neu einstecken"},
    {"Open autorun...", "reopening the modem's autorun", "Autorun des Modems wird wieder ge\xc3\xb6" "ffnet"},
    {kDownloadFailedText, "the update failed", kDownloadFailedText},
};

}  // namespace

Language ChooseLanguage(const std::function<const char*(const char*)>& variable, const std::string& displayLanguage) {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = variable(name);
        if (value == nullptr || *value == '\0') continue;
        return StartsWith(value, "de") ? Language::kGerman : Language::kEnglish;
    }
    // Windows sets none of them: the user's display language says it there.
    return displayLanguage == "de" ? Language::kGerman : Language::kEnglish;
}

Language LanguageFromEnvironment() {
    return ChooseLanguage([](const char* name) { return std::getenv(name); }, UserInterfaceLanguage());
}

std::string DownloadingFileName(std::string_view statusText) {
    constexpr std::string_view kPrefix = "Downloading ", kSuffix = "......";
    if (!StartsWith(statusText, kPrefix) || statusText.size() < kPrefix.size() + kSuffix.size() ||
        statusText.substr(statusText.size() - kSuffix.size()) != kSuffix)
        return "";
    const std::string name(statusText.substr(kPrefix.size(), statusText.size() - kPrefix.size() - kSuffix.size()));
    for (const PayloadFile& row : PayloadFileTable) {
        const std::string file = row.fileName;
        if (file.rfind(name + ".", 0) == 0 && file.find('.', name.size() + 1) == std::string::npos) return file;
    }
    return name;
}

std::string StatusWords(std::string_view statusText, Language language, int fileIndex) {
    for (const StatusRow& row : kStatusRows)
        if (statusText == row.own) return Pick(language, row.english, row.german);
    if (const std::string file = DownloadingFileName(statusText); !file.empty()) {
        std::string words = Pick(language, "sending ", "sende ") + file;
        if (fileIndex > 0) words += " " + std::to_string(fileIndex) + "/" + std::to_string(kPayloadFileCount);
        return words;
    }
    return MessageWords("", statusText, language);  // the form's result texts
}

std::string StoppedModemWords(RecoveryState state, Language language, uint32_t comeBackLimitMs) {
    switch (state) {
    case RecoveryState::kModemMode:
        return Pick(language, "; the modem is back in normal mode", "; das Modem ist wieder im Normalmodus");
    case RecoveryState::kPortNotFound:
        return Pick(language, "; the modem's port did not come back within ", "; der Anschluss des Modems kam nicht binnen ") +
               std::to_string(comeBackLimitMs / 1000) +
               Pick(language, " s, so the modem may be left in download mode",
                    " s zur\xc3\xbc" "ck, das Modem steht vielleicht noch im Download-Modus");
    case RecoveryState::kFailed:
        return Pick(language, "; the modem could not be returned to normal mode",
                    "; das Modem lie\xc3\x9f sich nicht in den Normalmodus zur\xc3\xbc" "cksetzen");
    case RecoveryState::kNotRun: break;
    }
    return Pick(language, "; the engine stopped before it returned the modem to normal mode",
                "; die Engine hielt an, bevor sie das Modem in den Normalmodus zur\xc3\xbc" "cksetzte");
}

std::string MessageWords(std::string_view kind, std::string_view text, Language language) {
    (void)kind;
    if (text == kVersionRefusedText)
        return Pick(language, "the modem's software version may not be updated by this tool", kVersionRefusedText);
    if (text == kDownloadFailedText) return Pick(language, "the update failed", kDownloadFailedText);
    if (text == kSelectFileText)
        return Pick(language, "a firmware file is missing", "eine Firmware-Datei fehlt");
    int minutes = 0, seconds = 0;
    if (std::sscanf(std::string(text).c_str(), kUpdatePassedFormat, &minutes, &seconds) == 2) {
        char words[96];
        std::snprintf(words, sizeof words, Pick(language, "update passed in %d min %d s", "Update erfolgreich !Es dauerte %d Minuten und %d Sekunden"),
                      minutes, seconds);
        return words;
    }
    return std::string(text);
}

bool IsPassedText(std::string_view text) {
    int minutes = 0, seconds = 0;
    return std::sscanf(std::string(text).c_str(), kUpdatePassedFormat, &minutes, &seconds) == 2;
}

const char* YesNoChoices(Language language) { return Pick(language, "[y/n]", "[j/n]"); }

bool IsYesAnswer(std::string_view answer) {
    std::string lower(answer);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower == "y" || lower == "yes" || lower == "j" || lower == "ja";
}

}  // namespace fennwick::cli
