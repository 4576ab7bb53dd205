// fennwick-cli probe against simulated modems: several are listed rather than one taken, --imei
// and --usb-path pick one (for every verb that reaches a modem), a modem in download mode is to be
// recovered, no modem at all ends with what was looked for and what to check; German help and
// usage errors.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/cli/cli_child.h"
#include "tests/e2e/cli/cli_test_support.h"

namespace fennwick::testing {
namespace {

// The prefix has 14 digits, so k = 0 gives 356938035643801. Keep k below 9: from there the number
// takes two digits and the result is no longer 15 digits long.
std::string Imei(size_t k) { return "35693803564380" + std::to_string(k + 1); }
// For k = 1 this is Port_#0002.Hub_#0001. The port keeps four digits only while k is below 9.
std::string Place(size_t k) { return "Port_#000" + std::to_string(k + 1) + ".Hub_#0001"; }

// Simulated modems on COM7, COM8, ... sharing the first one's ports folder and registry export,
// each at a place of its own and with an IMEI of its own.
class Modems {
public:
    // Starts the modems one after another and stops at the first failure, leaving that modem's
    // message in error. Those already running stay in modems_ and are stopped by the destructor.
    // count must be at least 1, since the end of the method uses modems_[0]. The arguments in more
    // go to each modem, after its own.
    bool Start(size_t count, std::string& error, const std::vector<std::string>& more = {}) {
        for (size_t k = 0; k < count; ++k) {
            auto modem = std::make_unique<SimulatedModem>();
            SimulatedModemOptions options;
            // The first modem gets COM7, the second COM8; the tests expect these names literally.
            options.com = 7 + static_cast<int>(k);
            options.arguments = kQuickSim;
            options.arguments.insert(options.arguments.end(),
                                     {"--instance", "USB\\VID_4B5E&PID_7A31&MI_00\\6&p" + std::to_string(k) + "&0&0000",
                                      "--location", Place(k), "--imei", Imei(k)});
            // From the second modem on, the folder and the registry file come from modems_[0],
            // which has been started and stored by then. This is why a modem enters modems_ only
            // after a successful Start.
            if (k > 0)
                options.arguments.insert(options.arguments.end(), {"--ports-dir", modems_[0]->PortsDir(), "--registry",
                                                                   modems_[0]->RegistryFile()});
            options.arguments.insert(options.arguments.end(), more.begin(), more.end());
            if (!modem->Start(options)) {
                error = modem->LastError();
                return false;
            }
            modems_.push_back(std::move(modem));
        }
        // Done once all modems have started, and for the first one only, because the others were
        // pointed at the same folder and registry file. Programs run later see the change because
        // RunProgram passes on this process's environment.
        modems_[0]->ExportEnvironment();
        return true;
    }
    // Stops in reverse order of starting, so that the first modem, whose folder and registry file
    // the others use, goes last. With two modems k takes the values 1 and 0; with none the body
    // never runs.
    ~Modems() {
        for (size_t k = modems_.size(); k-- > 0;) modems_[k]->Stop();
    }

private:
    // In order of starting: index k belongs to COM(7 + k), Place(k) and Imei(k).
    std::vector<std::unique_ptr<SimulatedModem>> modems_;
};

// Keeps the entries of a program's JSON lines whose "type" member equals type, in the order they
// were printed. The result is empty when none match, so the tests check the size before they index
// into it.
std::vector<SimTranscriptEntry> OfType(const std::string& out, const std::string& type) {
    std::vector<SimTranscriptEntry> found;
    for (const SimTranscriptEntry& line : JsonLines(out))
        if (Member(line, "type") == type) found.push_back(line);
    return found;
}

// Goes from the plain listing through its JSON form and the two ways to pick a modem to a pick
// that matches nothing. The same two simulated modems serve all the runs.
TEST(CliProbeModems, SeveralAreListedAndOneIsPickedByImeiOrPlace) {
    Modems modems;
    std::string error;
    ASSERT_TRUE(modems.Start(2, error)) << error;
    ScratchFolder payloadRoot;

    // The limit of 60000 ms is a backstop: a run that reaches it is killed and reports exit code
    // -1, which fails the check below.
    const ProgramResult listed = RunProgram(kCliProgram, {"probe"}, RunEnvironment(payloadRoot), "", 60000);
    EXPECT_EQ(listed.exitCode, 0) << listed.out << listed.err;
    EXPECT_NE(listed.out.find("2 modems found:"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("  COM7  " + Place(0) + "  IMEI " + Imei(0)), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("  COM8  " + Place(1) + "  IMEI " + Imei(1)), std::string::npos) << listed.out;
    EXPECT_EQ(listed.out.find("Software version:"), std::string::npos) << "no one modem is taken\n" << listed.out;

    const ProgramResult json = RunProgram(kCliProgram, {"probe", "--json"}, RunEnvironment(payloadRoot), "", 60000);
    const auto seen = OfType(json.out, "modem");
    // An assertion rather than an expectation, because seen[1] is read next.
    ASSERT_EQ(seen.size(), 2u) << json.out;
    EXPECT_EQ(Member(seen[1], "port"), "COM8");
    EXPECT_EQ(Member(seen[1], "place"), Place(1));
    EXPECT_EQ(Member(seen[1], "imei"), Imei(1));

    struct Pick {
        std::vector<std::string> arguments;
        std::string port, imei;
    };
    // The IMEI picks the second modem and the place picks the first, so a program that ignored the
    // options and took the same modem each time would fail one of the two rounds.
    for (const Pick& pick : {Pick{{"--imei", Imei(1)}, "COM8", Imei(1)}, Pick{{"--usb-path", Place(0)}, "COM7", Imei(0)}}) {
        std::vector<std::string> arguments = {"probe", "--json"};
        arguments.insert(arguments.end(), pick.arguments.begin(), pick.arguments.end());
        const ProgramResult run = RunProgram(kCliProgram, arguments, RunEnvironment(payloadRoot), "", 60000);
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        const auto identity = OfType(run.out, "identity");
        // Exactly one identity: a picked modem is reported by itself, not as part of a list.
        ASSERT_EQ(identity.size(), 1u) << run.out << run.err;
        EXPECT_EQ(Member(identity[0], "port"), pick.port) << pick.arguments[0];
        EXPECT_EQ(Member(identity[0], "imei"), pick.imei) << pick.arguments[0];
    }

    // recover takes the modem picked, as update does: the one at the second place.
    const ProgramResult recover = RunProgram(kCliProgram, {"recover", "--json", "--usb-path", Place(1)}, RunEnvironment(payloadRoot), "", 60000);
    EXPECT_EQ(recover.exitCode, 0) << recover.out << recover.err;
    const auto result = OfType(recover.out, "result");
    ASSERT_EQ(result.size(), 1u) << recover.out << recover.err;
    EXPECT_EQ(Member(result[0], "port"), "COM8") << recover.out;

    // An IMEI no modem answers with: nothing is taken, by any verb.
    for (const char* verb : {"probe", "recover", "update"}) {
        const ProgramResult none = RunProgram(kCliProgram, {verb, "--imei", "356938035643899"}, RunEnvironment(payloadRoot), "", 60000);
        EXPECT_EQ(none.exitCode, 3) << verb << "\n" << none.out << none.err;
        EXPECT_NE(none.err.find("no modem matches IMEI 356938035643899"), std::string::npos) << none.err;
        // The message must name both modems in port order, separated by "; ", and end its line
        // after the second, so that the user can copy a valid value from it.
        EXPECT_NE(none.err.find("; found: COM7 at " + Place(0) + ", IMEI " + Imei(0) + "; COM8 at " + Place(1) + ", IMEI " +
                                Imei(1) + "\n"),
                  std::string::npos)
            << none.err;
    }
}

// The modem in download mode (an interrupted update left it there): recover it first.
TEST(CliProbeModems, DownloadModeSaysRecover) {
    Modems modems;
    std::string error;
    // The extra arguments reach the simulator through more and put its only modem in the mode
    // under test.
    ASSERT_TRUE(modems.Start(1, error, {"--mode", "1"})) << error;
    ScratchFolder payloadRoot;
    const ProgramResult run = RunProgram(kCliProgram, {"probe"}, RunEnvironment(payloadRoot), "", 60000);
    // Finding a modem in download mode still counts as a successful probe, hence 0.
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("Mode:             download mode"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Next:             recover"), std::string::npos) << run.out;

    const ProgramResult json = RunProgram(kCliProgram, {"probe", "--json"}, RunEnvironment(payloadRoot), "", 60000);
    const auto identity = OfType(json.out, "identity");
    ASSERT_EQ(identity.size(), 1u) << json.out << json.err;
    // The JSON form carries short fixed words where the text form has padded labels, so the two
    // are checked separately.
    EXPECT_EQ(Member(identity[0], "mode"), "download");
    EXPECT_EQ(Member(identity[0], "advice"), "recover");
    EXPECT_EQ(Member(identity[0], "in_family"), "true");
    // Only the length is checked, not the value.
    EXPECT_EQ(Member(identity[0], "firmware_set").size(), 12u) << json.out;
}

// A modem in normal mode, in German: its mode, and an update to run.
TEST(CliProbeModems, NormalModeSaysUpdateInGerman) {
    Modems modems;
    std::string error;
    ASSERT_TRUE(modems.Start(1, error)) << error;
    ScratchFolder payloadRoot;
    Environment environment = RunEnvironment(payloadRoot);
    // SpawnChild applies these pairs in order over the inherited variables, so a pair added last
    // wins over an earlier one of the same name.
    environment.push_back({"LC_ALL", "de_DE.UTF-8"});
    const ProgramResult run = RunProgram(kCliProgram, {"probe"}, environment, "", 60000);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("Anschluss:        COM7"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Modus:            normal"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Versionsfamilie:  ja"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Weiter:           update: `fennwick-cli update` starten"), std::string::npos) << run.out;
}

// No modem: each attempt says what is looked for; the end says what to check.
TEST(CliProbeModems, NoModemSaysWhatItLooksForAndWhatToCheck) {
    ScratchFolder payloadRoot, empty;
    Environment environment = RunEnvironment(payloadRoot);
    // Points the search at a file this test never creates. The pair replaces a FENNWICK_REGISTRY
    // that an earlier test may have left in this process's environment.
    environment.push_back({"FENNWICK_REGISTRY", empty.Path() + "/none.reg"});
    const ProgramResult run = RunProgram(kCliProgram, {"probe", "--timeout", "2"}, environment, "", 60000);
    // Separates a search that never ended from one that ended with the wrong exit code.
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 3) << run.out << run.err;
    // The first attempt says so at once; how many follow depends on the machine's pace.
    const size_t first = run.out.find("Status: looking for a modem port in the registry file " + empty.Path() + "/none.reg (");
    ASSERT_NE(first, std::string::npos) << run.out;
    // The search starts at the first status line, so the elapsed time is matched there or later.
    // The 2 is the value given to --timeout, while the seconds before it are left open.
    EXPECT_NE(run.out.find(" s / 2 s)\n", first), std::string::npos) << run.out;
    for (const char* advice : {"cable", "driver", "ModemManager", "`fennwick-cli ports`"})
        EXPECT_NE(run.err.find(advice), std::string::npos) << advice << "\n" << run.err;

    environment.push_back({"LC_ALL", "de_DE.UTF-8"});
    // The environment still holds the missing registry file, and the shorter limit of 1 reappears
    // in the message as "binnen 1 s".
    const ProgramResult german = RunProgram(kCliProgram, {"probe", "--timeout", "1"}, environment, "", 60000);
    EXPECT_EQ(german.exitCode, 3) << german.out << german.err;
    EXPECT_NE(german.out.find("Status: suche einen Modem-Anschluss in der Registry-Datei "), std::string::npos) << german.out;
    // The literal is split after \xbc because a hex escape takes in all hex digits that follow,
    // and the f and e of "fen" are such digits. Joined, it would no longer be the two UTF-8 bytes
    // of the umlaut.
    EXPECT_NE(german.err.find("fennwick-cli: die Anschlusssuche fand binnen 1 s kein Modem\n  jetzt: Kabel pr\xc3\xbc" "fen"),
              std::string::npos)
        << german.err;
}

// German help and a German usage error, with the usage of the verb.
TEST(CliGerman, HelpAndUsageErrors) {
    ScratchFolder payloadRoot;
    Environment environment = RunEnvironment(payloadRoot);
    // The language comes from LANG here and from LC_ALL in the tests above, so both variables are
    // covered.
    environment.push_back({"LANG", "de_DE.UTF-8"});
    const ProgramResult help = RunProgram(kCliProgram, {"probe", "--help"}, environment, "", 60000);
    EXPECT_EQ(help.exitCode, 0) << help.err;
    // rfind with position 0 can match only at the very start, so this requires the help to begin
    // with the usage line.
    EXPECT_EQ(help.out.rfind("Aufruf: fennwick-cli probe ", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("  --imei N        das Modem nehmen, das mit dieser IMEI antwortet"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("  --usb-path P    das Modem an diesem Ort nehmen"), std::string::npos) << help.out;
    EXPECT_EQ(help.out.find("Usage:"), std::string::npos) << help.out;

    const ProgramResult overview = RunProgram(kCliProgram, {"--help"}, environment, "", 60000);
    EXPECT_NE(overview.out.find("Verben:\n"), std::string::npos) << overview.out;
    EXPECT_NE(overview.out.find("Exit-Codes:\n"), std::string::npos) << overview.out;

    // Exit code 2 marks a usage error, as opposed to 3 for a search without a result. No simulated
    // modem is needed, since the value is refused for its letters.
    const ProgramResult wrong = RunProgram(kCliProgram, {"probe", "--imei", "12ab"}, environment, "", 60000);
    EXPECT_EQ(wrong.exitCode, 2);
    EXPECT_NE(wrong.err.find("fennwick-cli: --imei braucht die IMEI des Modems (nur Ziffern)\nAufruf: fennwick-cli probe "),
              std::string::npos)
        << wrong.err;
    // Asking for all modems and for one by its place contradict each other, so the pair is a usage
    // error too.
    const ProgramResult both = RunProgram(kCliProgram, {"update", "--all", "--usb-path", "1-2"}, environment, "", 60000);
    EXPECT_EQ(both.exitCode, 2);
    // No split is needed after \xa4, since h is not a hex digit.
    EXPECT_NE(both.err.find("--imei und --usb-path w\xc3\xa4hlen das Modem"), std::string::npos) << both.err;
}

}  // namespace
}  // namespace fennwick::testing
