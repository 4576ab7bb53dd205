// fennwick-cli's decisions on a session's report, from tables: exit codes, outcome names, the
// words of a failure in English and German, and how several modems' codes combine.
#include <gtest/gtest.h>

#include <string>

#include "app/cli/platform/console.h"
#include "app/cli/output/exit_codes.h"
#include "app/cli/output/session_words.h"
#include "app/cli/verbs/update_steps.h"
#include "app/cli/verbs/verb_run.h"
#include "engine/update_sequence.h"

namespace fennwick::cli {
namespace {

// Pins the mapping from a session's result to what the user, a script and the history get to see,
// with no modem or port involved. Each test builds its own inputs and shares no state with the
// others. Report() fills in just the result class and the engine's result, and a test sets further
// fields such as newVersion, recovery or loadRefused before handing the report on. The early tests
// check codes and sentences one function at a time, while the SessionEnd tests check them joined
// into one session's end and its history record. Expected texts are written out in full or as a
// fixed beginning, so a change of wording has to be made here too.
SessionReport Report(ResultClass result, int engine) {
    SessionReport report;
    report.result = result;
    report.engineResult = engine;
    return report;
}

// The exit code is derived from the whole report and the outcome from the class alone, because the
// class does not settle the code: kStopped ends with three different codes here, depending on the
// engine's result, yet its outcome is "failed" each time.
TEST(SessionWords, EachResultClassHasItsExitCodeAndOutcome) {
    struct Row {
        ResultClass result;
        int engine;
        int exitCode;
        const char* outcome;
    };
    // A passed engine result does not mean exit code kExitPassed: kNotBack and kOtherModemBack
    // both carry kUpdatePassed and still end with kExitPortGone, since the modem that was updated
    // was not seen again.
    const Row rows[] = {
        {ResultClass::kPassed, kUpdatePassed, kExitPassed, "passed"},
        {ResultClass::kNotBack, kUpdatePassed, kExitPortGone, "not-back"},
        {ResultClass::kOtherModemBack, kUpdatePassed, kExitPortGone, "not-back"},
        {ResultClass::kPortOpenFailed, kUpdatePortOpenFailed, kExitPortOpen, "failed"},
        {ResultClass::kFileOpenFailed, kUpdateFileOpenFailed, kExitMissingFile, "failed"},
        {ResultClass::kCommandRefused, kUpdateCommandRefused, kExitCommandRefused, "failed"},
        // The load refused before any block: the engine's transfer code, the command's class.
        {ResultClass::kCommandRefused, kUpdateTransferFailed, kExitCommandRefused, "failed"},
        {ResultClass::kTransferFailed, kUpdateTransferFailed, kExitTransferFailed, "failed"},
        {ResultClass::kPortLost, kUpdatePortLost, kExitPortGone, "failed"},
        // A stopped update keeps the code of the step the stop cut short.
        {ResultClass::kStopped, kUpdateCommandRefused, kExitCommandRefused, "failed"},
        {ResultClass::kStopped, kUpdateTransferFailed, kExitTransferFailed, "failed"},
        {ResultClass::kStopped, kUpdatePortLost, kExitPortGone, "failed"},
        {ResultClass::kEngineOther, 3, kExitTransferFailed, "failed"},
    };
    for (const Row& row : rows) {
        // The rows share the same EXPECT lines, so without the trace a failure would not tell
        // which row it came from. The class is printed as its number.
        SCOPED_TRACE("class " + std::to_string(static_cast<int>(row.result)) + " engine " + std::to_string(row.engine));
        EXPECT_EQ(ExitCodeForReport(Report(row.result, row.engine)), row.exitCode);
        // Both sides are C strings: EXPECT_STREQ compares the characters, where EXPECT_EQ would
        // compare addresses.
        EXPECT_STREQ(OutcomeName(row.result), row.outcome);
    }
}

TEST(SessionWords, AFailureIsSaidInTheRunsLanguage) {
    struct Row {
        ResultClass result;
        // Changes the sentence in the two kPortLost rows, which differ in nothing else. The
        // kFileOpenFailed and kTransferFailed rows set it as well and their words name no place.
        bool atItsPlace;
        const char* english;
        const char* german;
    };
    // Some German literals are split after an escape because a hex escape takes in every hex digit
    // that follows. In "\xc3\xb6" "ffnen" the f would otherwise be read as part of the second
    // byte, and the same goes for the b of "bertragung" and the c of "ck".
    const Row rows[] = {
        {ResultClass::kPortOpenFailed, false, "the modem's port could not be opened",
         "der Anschluss des Modems lie\xc3\x9f sich nicht \xc3\xb6" "ffnen"},
        {ResultClass::kFileOpenFailed, true, "a firmware file could not be opened",
         "eine Firmware-Datei lie\xc3\x9f sich nicht \xc3\xb6" "ffnen"},
        {ResultClass::kCommandRefused, false, "the modem refused a command", "das Modem hat einen Befehl abgelehnt"},
        {ResultClass::kTransferFailed, true, "the transfer of an archive failed",
         "die \xc3\x9c" "bertragung eines Archivs ist fehlgeschlagen"},
        {ResultClass::kPortLost, false, "the modem's port did not come back within 90 s after a mode switch",
         "der Anschluss des Modems kam nicht binnen 90 s nach einem Moduswechsel zur\xc3\xbc" "ck"},
        {ResultClass::kPortLost, true, "the modem's port did not come back at its place within 90 s after a mode switch",
         "der Anschluss des Modems kam nicht binnen 90 s nach einem Moduswechsel an seinen Platz zur\xc3\xbc" "ck"},
        {ResultClass::kEngineOther, false, "the update failed (engine result 3)",
         "das Update ist fehlgeschlagen (Ergebnis 3)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.english);
        // The engine result 3 is passed for every row but is printed only by kEngineOther. The
        // limit is given in milliseconds and worded in seconds, so 90000 becomes "90 s" in the
        // kPortLost rows.
        EXPECT_EQ(EngineFailureWords(row.result, 3, Language::kEnglish, 90000, row.atItsPlace), row.english);
        EXPECT_EQ(EngineFailureWords(row.result, 3, Language::kGerman, 90000, row.atItsPlace), row.german);
    }
}

// ReportWords has no parameter for the place: its sentences for a modem that was lost or did not
// come back say "at its place" in any case, unlike EngineFailureWords, which is told whether to.
TEST(SessionWords, AModemOfSeveralIsDescribedByItsReport) {
    SessionReport passed = Report(ResultClass::kPassed, kUpdatePassed);
    // The version ends in the terminal sequence that clears the screen. The words must hold the
    // escape byte as the four visible characters \x1b, so that text reported by a modem cannot act
    // on the terminal it is printed to.
    passed.newVersion = "PLV_AT_BX470CAT14_V2\x1b[2J";
    EXPECT_EQ(ReportWords(passed, Language::kEnglish, 60000), "back with software version PLV_AT_BX470CAT14_V2\\x1b[2J");

    EXPECT_EQ(ReportWords(Report(ResultClass::kNotBack, kUpdatePassed), Language::kEnglish, 60000),
              "the update passed, but the modem did not come back at its place within 60 s");

    SessionReport other = Report(ResultClass::kOtherModemBack, kUpdatePassed);
    // The sentence quotes this IMEI, so a report of class kOtherModemBack needs it set.
    other.otherImei = "356789012345679";
    EXPECT_EQ(ReportWords(other, Language::kEnglish, 60000),
              "another modem (IMEI 356789012345679) answered at this modem's place");

    // The engine's transfer failure is left out of the sentence on purpose of the check: for a
    // stopped run the words come from the recovery state, here kModemMode, and not from the step
    // that was cut short.
    SessionReport stopped = Report(ResultClass::kStopped, kUpdateTransferFailed);
    stopped.recovery = RecoveryState::kModemMode;
    EXPECT_EQ(ReportWords(stopped, Language::kEnglish, 60000), "stopped; the modem is back in normal mode");

    EXPECT_EQ(ReportWords(Report(ResultClass::kPortLost, kUpdatePortLost), Language::kEnglish, 60000),
              "the modem's port did not come back at its place within 60 s after a mode switch");

    // The engine's transfer failure that was the load's refusal is said to be one.
    SessionReport load = Report(ResultClass::kCommandRefused, kUpdateTransferFailed);
    // The class and engine result stay as they are and this flag alone adds the part in brackets.
    // Clearing it again below, on the same report, shows that the pair of codes is not enough to
    // claim a refused load.
    load.loadRefused = true;
    EXPECT_EQ(ReportWords(load, Language::kEnglish, 60000), "the modem refused a command (it refused AT%LOAD)");
    EXPECT_EQ(ReportWords(load, Language::kGerman, 60000), "das Modem hat einen Befehl abgelehnt (es hat AT%LOAD abgelehnt)");
    load.loadRefused = false;
    EXPECT_EQ(ReportWords(load, Language::kEnglish, 60000), "the modem refused a command");
}

TEST(SessionWords, SeveralModemsEndWithTheFirstFailureClassInTheOrderOfTheCodes) {
    struct Row {
        // sofar is the code carried over from the modems before, code is the next modem's, and
        // combined becomes the sofar of the step after.
        int sofar, code, combined;
    };
    // A pass gives way to a failure on either side. Between two failures, arrival does not decide:
    // kExitTransferFailed then kExitNoModem ends with the later one, kExitNoModem then
    // kExitAlreadyRunning with the earlier one. Keeping the first or taking the last would each
    // break a row.
    const Row rows[] = {
        {kExitPassed, kExitPassed, kExitPassed},
        {kExitPassed, kExitTransferFailed, kExitTransferFailed},
        {kExitTransferFailed, kExitPassed, kExitTransferFailed},
        {kExitTransferFailed, kExitNoModem, kExitNoModem},
        {kExitNoModem, kExitAlreadyRunning, kExitNoModem},
        {kExitVersionRefused, kExitPortGone, kExitPortGone},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.sofar) + " then " + std::to_string(row.code));
        EXPECT_EQ(CombineExitCodes(row.sofar, row.code), row.combined);
    }
}

TEST(SessionWords, AStopCutInAnArchiveIsAFailedTransferElseARefusedCommand) {
    struct Row {
        EngineStep step;
        int exitCode;
        bool reachedDownload;
    };
    // Both answers change at the same steps: kSendArchive, kProgram and kSwitchBeforeConfig. The
    // steps from kRecover on count as not reached again, although they are listed after the
    // sending ones, so a comparison such as "kSendArchive or later" would be wrong. The rows are
    // written by hand, and a new step needs its own.
    const Row rows[] = {
        {EngineStep::kNone, kExitCommandRefused, false},
        {EngineStep::kCheckList, kExitCommandRefused, false},
        {EngineStep::kOpenPort, kExitCommandRefused, false},
        {EngineStep::kSetup, kExitCommandRefused, false},
        {EngineStep::kLeaveDownloadMode, kExitCommandRefused, false},
        {EngineStep::kCloseAutorun, kExitCommandRefused, false},
        {EngineStep::kSwitchToDownload, kExitCommandRefused, false},
        {EngineStep::kSendArchive, kExitTransferFailed, true},
        {EngineStep::kProgram, kExitTransferFailed, true},
        {EngineStep::kSwitchBeforeConfig, kExitTransferFailed, true},
        {EngineStep::kRecover, kExitCommandRefused, false},
        {EngineStep::kSwitchToNormal, kExitCommandRefused, false},
        {EngineStep::kFinish, kExitCommandRefused, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(EngineStepId(row.step));
        EXPECT_EQ(ExitCodeForCutStep(row.step), row.exitCode);
        EXPECT_EQ(ReachedDownloadMode(row.step), row.reachedDownload);
    }
}

TEST(SessionWords, TheAdviceFollowsTheRecoveryAndHowFarTheEngineGot) {
    struct Row {
        RecoveryState recovery;
        bool reachedDownload;
        ModemAdvice advice;
    };
    // The eight rows pair four recovery states with both values of reachedDownload. That value
    // matters only for kNotRun and kModemMode; after kPortNotFound or kFailed the advice is the
    // same either way.
    const Row rows[] = {
        // A recovery that did not reach normal mode leaves the modem in download mode, however far the run got.
        {RecoveryState::kPortNotFound, false, ModemAdvice::kRecoverThenUpdate},
        {RecoveryState::kPortNotFound, true, ModemAdvice::kRecoverThenUpdate},
        {RecoveryState::kFailed, false, ModemAdvice::kRecoverThenUpdate},
        {RecoveryState::kFailed, true, ModemAdvice::kRecoverThenUpdate},
        // Short of download mode nothing was sent.
        {RecoveryState::kNotRun, false, ModemAdvice::kNothingSent},
        {RecoveryState::kModemMode, false, ModemAdvice::kNothingSent},
        // In download mode: back in normal mode with a part of the firmware, or not known to be back.
        {RecoveryState::kModemMode, true, ModemAdvice::kUpdateAgain},
        {RecoveryState::kNotRun, true, ModemAdvice::kRecoverThenUpdate},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("recovery " + std::to_string(static_cast<int>(row.recovery)) + " download " +
                     std::to_string(row.reachedDownload));
        EXPECT_EQ(AdviceAfterFailure(row.recovery, row.reachedDownload), row.advice);
    }
}

TEST(SessionWords, TheAdviceIsSaidInTheRunsLanguage) {
    struct Row {
        ModemAdvice advice;
        const char* englishStart;
        const char* germanStart;
    };
    const Row rows[] = {
        {ModemAdvice::kRecoverThenUpdate, "The modem may be left in download mode: run `fennwick-cli recover`",
         "Das Modem steht vielleicht noch im Download-Modus: `fennwick-cli recover`"},
        {ModemAdvice::kNothingSent, "No firmware was sent: run `fennwick-cli update` again",
         "Es wurde keine Firmware gesendet: `fennwick-cli update` erneut"},
        {ModemAdvice::kUpdateAgain, "The modem is back in normal mode with an incomplete firmware",
         "Das Modem ist wieder im Normalmodus, seine Firmware ist unvollst\xc3\xa4ndig"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.englishStart);
        // rfind with position 0 can match only at the start, so a result of 0 means the text
        // begins with these words. What follows them is not pinned, and the advice may go on with
        // more detail.
        EXPECT_EQ(AdviceWords(row.advice, Language::kEnglish).rfind(row.englishStart, 0), 0u);
        EXPECT_EQ(AdviceWords(row.advice, Language::kGerman).rfind(row.germanStart, 0), 0u);
    }
}

TEST(SessionWords, ARejectedBlockPointsToTheRejectionLog) {
    // -1 stands for no rejected block and gives no words at all. The next call shows that 0 does
    // count as one, so a test for "greater than 0" would lose it.
    EXPECT_EQ(RejectionLogWords(-1, "log3.txt", Language::kEnglish), "");
    // The sentence starts with a space because it is made to be appended to another one.
    EXPECT_EQ(RejectionLogWords(0, "log3.txt", Language::kEnglish),
              " The modem's answers to the rejected block are in log3.txt in the folder the tool was started in.");
    // An empty file name falls back to log0.txt. The block number, 12 here, does not appear in the
    // words.
    EXPECT_EQ(RejectionLogWords(12, "", Language::kEnglish),
              " The modem's answers to the rejected block are in log0.txt in the folder the tool was started in.");
    EXPECT_EQ(RejectionLogWords(12, "log0.txt", Language::kGerman),
              " Die Antworten des Modems auf den abgelehnten Block stehen in log0.txt im Startordner.");
    // The file name is the user's (--rejection-log): a line break in it cannot start a line of its own.
    EXPECT_EQ(RejectionLogWords(1, "a\nb", Language::kEnglish).find('\n'), std::string::npos);
}

TEST(SessionWords, AVersionRefusalNamesTheVersionOrItsAbsence) {
    struct Row {
        const char* version;
        const char* words;
    };
    // An empty version gets a sentence of its own, as the first one would otherwise quote nothing
    // between its brackets.
    const Row rows[] = {
        {"PLV_AT_BX999CAT9_V2.0.0", "the modem's software version (PLV_AT_BX999CAT9_V2.0.0) may not be updated by this tool; nothing was sent"},
        {"", "the modem reported no software version when asked twice; nothing was sent"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.version);
        EXPECT_EQ(VersionRefusalWords(row.version), row.words);
    }
    // The version is the modem's answer: a line break in it cannot start a line of its own.
    EXPECT_EQ(VersionRefusalWords("V1\nfennwick-cli: passed").find('\n'), std::string::npos);
}

TEST(VerbRunWords, AStopIsSaidByWhatStoppedTheRunWithItsExitCode) {
    struct Row {
        int signal;
        int exitCode;
        const char* message;
    };
    // Signal 0 means that no signal number is given, and it reads as a plain interruption. 15 is
    // SIGTERM, as its message says.
    const Row rows[] = {
        {0, kExitInterrupted, "interrupted before the update started; nothing was sent"},
        {15, kExitTerminated, "ended by SIGTERM before the update started; nothing was sent"},
        {kHangUpSignal, kExitHangUp, "the terminal was closed (SIGHUP) before the update started; nothing was sent"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.message);
        // The caller supplies the end of the sentence and StoppedResult puts the cause in front of
        // it, so the same text serves all three rows.
        const VerbResult result = StoppedResult(row.signal, "before the update started; nothing was sent");
        EXPECT_EQ(result.exitCode, row.exitCode);
        // The outcome is the same for every cause; a script has to tell them apart by the exit
        // code.
        EXPECT_EQ(result.outcome, "interrupted");
        EXPECT_EQ(result.message, row.message);
    }
}

TEST(VerbRunWords, OnlyAYesInEitherLanguageStartsTheUpdate) {
    struct Row {
        const char* answer;
        bool yes;
    };
    // The answer must match as a whole, in upper or lower case. "yes please" and "jy" rule out
    // looking at the first letter only, " y" shows that blanks are not trimmed, and the empty
    // answer makes a bare Enter a no.
    const Row rows[] = {
        {"y", true}, {"Y", true}, {"yes", true}, {"YES", true}, {"j", true}, {"ja", true}, {"Ja", true},
        {"", false}, {"n", false}, {"no", false}, {"nein", false}, {"yes please", false}, {"jy", false}, {" y", false},
    };
    for (const Row& row : rows) {
        // The quotes make the empty answer and the leading blank visible in a failure.
        SCOPED_TRACE(std::string("answer '") + row.answer + "'");
        EXPECT_EQ(IsYesAnswer(row.answer), row.yes);
    }
}

// The end of a session as one modem's update and several modems' say it: a silence names a stopped
// run, a lost port is named at the modem's place only when it was followed there.
TEST(SessionEnd, ASilenceNamesAStoppedRunAndAPlaceIsNamedOnlyWhereTheModemWasFollowed) {
    struct Row {
        ResultClass result;
        int engine;
        // Empty when the modem did not fall silent. Otherwise it takes the place of "stopped" in
        // the message, but only for a kStopped report.
        const char* silence;
        bool atItsPlace;
        int exitCode;
        const char* outcome;
        const char* message;
    };
    // Used both as input and, in the last check, as the expected result of SilenceWords, which
    // ties the two functions to the same sentence.
    const char* const silence = "the modem gave no sign of life for 6 s (at \"Downloading modem......\")";
    const Row rows[] = {
        {ResultClass::kStopped, kUpdateTransferFailed, silence, false, kExitTransferFailed, "modem-silent",
         "the modem gave no sign of life for 6 s (at \"Downloading modem......\"); the modem is back in normal mode"},
        // A silence that came after the engine had ended on a failure of its own: the failure stands.
        {ResultClass::kTransferFailed, kUpdateTransferFailed, silence, false, kExitTransferFailed, "failed",
         "the transfer of an archive failed"},
        {ResultClass::kStopped, kUpdateCommandRefused, "", true, kExitCommandRefused, "failed",
         "stopped; the modem is back in normal mode"},
        {ResultClass::kPortLost, kUpdatePortLost, "", false, kExitPortGone, "failed",
         "the modem's port did not come back within 10 s after a mode switch"},
        {ResultClass::kPortLost, kUpdatePortLost, "", true, kExitPortGone, "failed",
         "the modem's port did not come back at its place within 10 s after a mode switch"},
        {ResultClass::kNotBack, kUpdatePassed, "", true, kExitPortGone, "not-back",
         "the update passed, but the modem did not come back at its place within 10 s"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.message);
        SessionReport report = Report(row.result, row.engine);
        // Set for every row, but only the kStopped rows mention it; a lost port or a modem that is
        // not back is described without its recovery.
        report.recovery = RecoveryState::kModemMode;
        const SessionEnd end = EndOfSession(report, Language::kEnglish, 10000, row.silence, row.atItsPlace);
        EXPECT_EQ(end.exitCode, row.exitCode);
        EXPECT_EQ(end.outcome, row.outcome);
        EXPECT_EQ(end.message, row.message);
    }
    // The time is given in whole seconds: 6500 ms is worded as "6 s".
    EXPECT_EQ(SilenceWords(6500, "Downloading modem......"), silence);
}

// A session's record in the history: the new version only for a passed run, the step a failed one
// ended in ("come-back" after a passed engine whose modem was not seen again), the session's time.
TEST(SessionEnd, TheHistoryRecordKeepsTheVersionOfAPassOnlyAndTheStepOfAFailure) {
    // The last value is the start in seconds and reappears unchanged as startSeconds. The report's
    // startMs and endMs are separate from it and serve for the duration: 61000 - 1000 = 60000 ms.
    const UpdatedModem modem{"COM7", "USB 1-2", "356938035643809", "PLV_AT_BX470CAT14_OLD", 1700000000};
    SessionReport report = Report(ResultClass::kPassed, kUpdatePassed);
    report.newVersion = "PLV_AT_BX470CAT14_NEW";
    report.startMs = 1000;
    report.endMs = 61000;
    report.rejections = 2;
    ModemRunFacts facts = RunFactsOf(modem, report, {kExitPassed, "passed", ""}, "/tmp/update.log");
    EXPECT_EQ(facts.port, "COM7");
    EXPECT_EQ(facts.place, "USB 1-2");
    EXPECT_EQ(facts.imei, "356938035643809");
    EXPECT_EQ(facts.versionBefore, "PLV_AT_BX470CAT14_OLD");
    EXPECT_EQ(facts.versionAfter, "PLV_AT_BX470CAT14_NEW");
    EXPECT_EQ(facts.failedStep, "");
    EXPECT_EQ(facts.rejectedBlocks, 2);
    EXPECT_EQ(facts.durationMs, 60000);
    EXPECT_EQ(facts.startSeconds, 1700000000);
    // Only the order of the two times is checked, not an exact end.
    EXPECT_GE(facts.endSeconds, facts.startSeconds);
    EXPECT_EQ(facts.logFile, "/tmp/update.log");

    // The report still holds the newVersion set for the pass, so the empty versionAfter below
    // proves that the result class decides and not whether a version is present.
    report.result = ResultClass::kNotBack;
    facts = RunFactsOf(modem, report, {kExitPortGone, "not-back", ""}, "");
    EXPECT_EQ(facts.versionAfter, "");
    EXPECT_EQ(facts.failedStep, "come-back");

    // Starts from a fresh report, so nothing from the earlier cases carries over, and the failed
    // step has to be set by hand.
    report = Report(ResultClass::kTransferFailed, kUpdateTransferFailed);
    report.failedEngineStep = EngineStep::kSendArchive;
    facts = RunFactsOf(modem, report, {kExitTransferFailed, "failed", ""}, "");
    // Compared through EngineStepId, so the history must use the same step names as that function,
    // whatever their spelling.
    EXPECT_EQ(facts.failedStep, EngineStepId(EngineStep::kSendArchive));
}

}  // namespace
}  // namespace fennwick::cli
