// Payload extraction on POSIX: the folder levels below FENNWICK_PAYLOAD_ROOT, a full disk, paths
// that do not fit the 260-character path buffer, and folders and links that another user planted
// for a run as root (su without "-", sudo -E): none of them is followed, written or emptied.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "host/payload.h"
#include "tests/host/payload_sandbox.h"

namespace fennwick {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

bool HoldsCarriedBytes(const PayloadFile& row) {
    std::span<const uint8_t> carried = PayloadResource(row.resourceId);
    return ReadFile(PayloadFolder() + "/" + row.fileName) == std::vector<uint8_t>(carried.begin(), carried.end());
}

std::string Text(const fs::path& path) {
    const std::vector<uint8_t> bytes = ReadFile(path.string());
    return std::string(bytes.begin(), bytes.end());
}

// A uid that no account uses: the "other user" of these tests (only root can give folders away).
uid_t UnusedUid() {
    for (uid_t uid = 62000 + uid_t(getpid() % 1000);; ++uid)
        if (!getpwuid(uid)) return uid;
}

// Sets (or, with nullopt, unsets) one variable for the test; the old value comes back after it.
class ScopedVariable {
public:
    ScopedVariable(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) saved_ = old;
        Set(value);
    }
    ~ScopedVariable() { Set(saved_); }

private:
    void Set(const std::optional<std::string>& value) {
        if (value)
            setenv(name_, value->c_str(), 1);
        else
            unsetenv(name_);
    }
    const char* name_;
    std::optional<std::string> saved_;
};

class PayloadPosix : public testing::Test {
protected:
    void SetUp() override {
        SetPayloadReporter([this](const char* text) { messages_.push_back(text); });
    }
    void TearDown() override { SetPayloadReporter(nullptr); }

    // A folder of root's with files in it, that another user would like root to overwrite or empty.
    fs::path RootsFolder() {
        const fs::path folder = fs::path(sandbox_.Root()).parent_path() / "roots-folder";
        fs::create_directories(folder);
        std::ofstream(folder / "modem.wrapped") << "root's modem.wrapped";
        std::ofstream(folder / "secret") << "root's secret";
        return folder;
    }
    void ExpectRootsFolderUntouched(const fs::path& folder) {
        EXPECT_TRUE(Text(folder / "modem.wrapped") == "root's modem.wrapped") << "root's modem.wrapped was overwritten";
        EXPECT_TRUE(Text(folder / "secret") == "root's secret") << "root's secret was overwritten";
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);
    }
    // The home of another user, owned by it, with the given folders (owned by it too) inside.
    fs::path OtherHome(uid_t other, const std::vector<std::string>& inside = {}) {
        const fs::path home = fs::path(sandbox_.Root()).parent_path() / "home-of-other";
        fs::create_directories(home);
        EXPECT_EQ(chown(home.c_str(), other, other), 0);
        fs::path at = home;
        for (const std::string& name : inside) {
            at /= name;
            fs::create_directory(at);
            EXPECT_EQ(chown(at.c_str(), other, other), 0);
        }
        return home;
    }

    test::PayloadSandbox sandbox_;
    std::vector<std::string> messages_;
};

const std::vector<std::string> kAllFailed = {
    "read nocd.iso.wrapped fail!", "read loader.wrapped fail!", "read secondary_boot.wrapped fail!",
    "read factory_tests.wrapped fail!", "read modem.wrapped fail!", "read mass_storage.wrapped fail!",
    "read productConfig.bin fail!"};

// Root with the environment of another user: the folder that the variable names belongs to that
// user, so the run refuses it, says which folder and which variable, and makes nothing in it.
TEST_F(PayloadPosix, AFolderOfAnotherUserOnTheWayIsRefusedNamingItAndItsVariable) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: only root can give a folder to another user";
    const uid_t other = UnusedUid();
    const fs::path home = OtherHome(other);
    struct Case {
        const char* variable;
        std::string refused;  // the folder the message names
        std::string wayTo;    // the payload root that variable chose
    } cases[] = {
        {"FENNWICK_PAYLOAD_ROOT", home.string(), (home / "payload").string()},
        {"XDG_RUNTIME_DIR", home.string(), (home / "fennwick" / "payload").string()},
        {"HOME", home.string(), (home / ".cache" / "fennwick" / "payload").string()},
    };
    for (const Case& c : cases) {
        const std::string variable = c.variable;
        ScopedVariable root("FENNWICK_PAYLOAD_ROOT",
                            variable == "FENNWICK_PAYLOAD_ROOT" ? std::optional<std::string>(c.wayTo) : std::nullopt);
        const bool runtimeChooses = variable == "XDG_RUNTIME_DIR";
        ScopedVariable runtime("XDG_RUNTIME_DIR",
                               runtimeChooses ? std::optional<std::string>(home.string()) : std::nullopt);
        ScopedVariable homeVariable("HOME", home.string());
        messages_.clear();
        EXPECT_FALSE(PreparePayloadFolder()) << c.variable;
        const std::string problem = PayloadFolderProblem();
        EXPECT_NE(problem.find("refusing " + c.refused + " (on the way to " + c.wayTo + ", chosen by " + variable +
                               "): it belongs to user " + std::to_string(other)),
                  std::string::npos)
            << problem;
        EXPECT_NE(problem.find("set FENNWICK_PAYLOAD_ROOT to a folder of your own"), std::string::npos) << problem;
        EXPECT_EQ(problem.find("su -") != std::string::npos, variable != "FENNWICK_PAYLOAD_ROOT") << problem;
        ExtractPayload();  // nothing is written anywhere
        EXPECT_EQ(messages_, kAllFailed);
        EXPECT_TRUE(RemovePayloadFolder());
        EXPECT_TRUE(fs::is_empty(home)) << c.variable << ": root made something in the other user's folder";
    }
}

// An "Icera" that is a link to a folder of root's: never taken for the payload folder, so nothing
// is written into the link's target and the clean-up empties nothing there. Planted by another
// user in its own home (root runs with that HOME), or found in root's own tree.
TEST_F(PayloadPosix, APlantedIceraLinkIsNotFollowedAndItsTargetSurvivesTheCleanUp) {
    const fs::path target = RootsFolder();
    struct Case {
        const char* name;
        bool otherUser;
        const char* why;
    } cases[] = {{"in another user's home", true, "it belongs to user"},
                 {"in root's own folders", false, "symbolic link"}};
    for (const Case& c : cases) {
        if (c.otherUser && geteuid() != 0) {
            std::printf("[  SKIPPED ] %s: needs root\n", c.name);
            continue;
        }
        std::optional<ScopedVariable> root, runtime, homeVariable;
        fs::path service;
        if (c.otherUser) {
            const uid_t other = UnusedUid();
            const fs::path home =
                OtherHome(other, {".cache", "fennwick", "payload", "Program Files", "Windows Service"});
            service = home / ".cache" / "fennwick" / "payload" / "Program Files" / "Windows Service";
            root.emplace("FENNWICK_PAYLOAD_ROOT", std::nullopt);
            runtime.emplace("XDG_RUNTIME_DIR", std::nullopt);
            homeVariable.emplace("HOME", home.string());
            fs::create_directory_symlink(target, service / "Icera");
            ASSERT_EQ(lchown((service / "Icera").c_str(), other, other), 0);
        } else {
            service = fs::path(sandbox_.Root()) / "Program Files" / "Windows Service";
            fs::create_directories(service);
            fs::create_directory_symlink(target, service / "Icera");
        }
        messages_.clear();
        EXPECT_FALSE(PreparePayloadFolder()) << c.name;
        EXPECT_NE(PayloadFolderProblem().find(c.why), std::string::npos) << PayloadFolderProblem();
        ExtractPayload();
        EXPECT_EQ(messages_, kAllFailed) << c.name;
        EXPECT_TRUE(RemovePayloadFolder());
        ExpectRootsFolderUntouched(target);
        EXPECT_TRUE(fs::is_symlink(service / "Icera")) << c.name;
        fs::remove(service / "Icera");
    }
}

// A "productConfig.bin" in the payload folder that links to a file of root's: the link is replaced
// by the payload file, the linked file keeps its bytes, and the clean-up leaves it.
TEST_F(PayloadPosix, ALinkInPlaceOfAPayloadFileIsReplacedAndItsTargetKeepsItsBytes) {
    const fs::path target = RootsFolder();
    ASSERT_TRUE(PreparePayloadFolder()) << PayloadFolderProblem();
    fs::create_symlink(target / "secret", fs::path(PayloadFolder()) / "productConfig.bin");
    fs::create_symlink(target / "modem.wrapped", fs::path(PayloadFolder()) / "modem.wrapped");
    ExtractPayload();
    EXPECT_EQ(messages_, std::vector<std::string>{});
    for (const PayloadFile& row : PayloadFileTable) {
        EXPECT_FALSE(fs::is_symlink(fs::path(PayloadFolder()) / row.fileName)) << row.fileName;
        EXPECT_TRUE(HoldsCarriedBytes(row)) << row.fileName;
    }
    ExpectRootsFolderUntouched(target);
    EXPECT_TRUE(RemovePayloadFolder());
    ExpectRootsFolderUntouched(target);
}

// The clean-up goes through the folder it holds, not through the path again: a payload folder
// swapped for a link to a folder of root's after the extraction does not lead it there.
TEST_F(PayloadPosix, TheCleanUpRemovesThroughTheHeldFolderNotThroughThePath) {
    const fs::path target = RootsFolder();
    ASSERT_TRUE(PreparePayloadFolder()) << PayloadFolderProblem();
    ExtractPayload();
    const fs::path folder = PayloadFolder();
    fs::rename(folder, folder.string() + ".moved");
    fs::create_directory_symlink(target, folder);
    EXPECT_TRUE(RemovePayloadFolder());
    ExpectRootsFolderUntouched(target);
    EXPECT_TRUE(fs::is_symlink(folder));
    // What this run wrote is gone from the folder it wrote it in.
    EXPECT_TRUE(fs::is_empty(folder.string() + ".moved"));
}

// Nothing that holds nothing is left: every level this run made goes again, each while empty;
// a level that was there before the run, or that holds something of someone else's, stays.
TEST_F(PayloadPosix, TheCleanUpLeavesNoEmptyLevelThatThisRunMade) {
    const fs::path root = sandbox_.Root();
    struct Case {
        const char* name;
        std::vector<std::string> before;  // folders below the root's parent made before the run
        const char* foreign;              // a file of someone else's put in during the run ("" for none)
        std::vector<std::string> after;   // what must be there afterwards (nothing else is)
    } cases[] = {
        {"nothing there before", {}, "", {}},
        {"the root there before", {"root"}, "", {"root"}},
        {"a level there before", {"root", "root/Program Files"}, "", {"root", "root/Program Files"}},
        // The payload folder itself goes whoever made it (an earlier run killed on its way); its
        // parents that this run did not make stay.
        {"the payload folder there before",
         {"root", "root/Program Files", "root/Program Files/Windows Service",
          "root/Program Files/Windows Service/Icera"},
         "",
         {"root", "root/Program Files", "root/Program Files/Windows Service"}},
        {"a foreign file in a made level", {}, "root/Program Files/notes.txt",
         {"root", "root/Program Files", "root/Program Files/notes.txt"}},
        {"a foreign file in the payload folder", {}, "root/Program Files/Windows Service/Icera/extra.txt",
         {"root", "root/Program Files", "root/Program Files/Windows Service",
          "root/Program Files/Windows Service/Icera", "root/Program Files/Windows Service/Icera/extra.txt"}},
    };
    const fs::path base = root.parent_path();
    for (const Case& c : cases) {
        fs::remove_all(root);
        for (const std::string& level : c.before) fs::create_directory(base / level);
        ASSERT_TRUE(PreparePayloadFolder()) << PayloadFolderProblem();
        ExtractPayload();
        if (*c.foreign) std::ofstream(base / c.foreign) << "not the run's";
        EXPECT_TRUE(RemovePayloadFolder());
        std::vector<std::string> left;
        if (fs::exists(root))
            for (const auto& entry : fs::recursive_directory_iterator(root))
                left.push_back(fs::relative(entry.path(), base).string());
        if (fs::exists(root)) left.insert(left.begin(), "root");
        std::sort(left.begin(), left.end());
        std::vector<std::string> expected = c.after;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(left, expected) << c.name;
    }
}

TEST_F(PayloadPosix, LevelsLieBelowThePayloadRootAndMissingOnesAreMade) {
    EXPECT_EQ(PayloadFolder(), sandbox_.Root() + "/Program Files/Windows Service/Icera");
    // Nothing there yet, not even the root.
    ASSERT_TRUE(PreparePayloadFolder());
    EXPECT_TRUE(fs::is_directory(PayloadFolder()));
    // Only the middle level missing.
    fs::remove_all(sandbox_.Root() + "/Program Files/Windows Service");
    ASSERT_TRUE(fs::is_directory(sandbox_.Root() + "/Program Files"));
    ASSERT_TRUE(PreparePayloadFolder());
    EXPECT_TRUE(fs::is_directory(PayloadFolder()));
    // A file in place of a parent level: the level counts as present and the next cannot be made.
    fs::remove_all(sandbox_.Root() + "/Program Files/Windows Service");
    std::ofstream(sandbox_.Root() + "/Program Files/Windows Service") << "x";
    EXPECT_FALSE(PreparePayloadFolder());
}

TEST_F(PayloadPosix, FullDiskLeavesNoPartialFile) {
    ASSERT_TRUE(PreparePayloadFolder());
    // The file size limit stands in for a full disk: writes beyond it fail (EFBIG) once the
    // signal that would end the process is ignored. Only the largest small-set file crosses it.
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = old;
    limited.rlim_cur = 20000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    ExtractPayload();
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);

    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0], "read nocd.iso.wrapped fail!");
    EXPECT_FALSE(fs::exists(PayloadFolder() + "/nocd.iso.wrapped"));
    EXPECT_TRUE(ExtractPayloadFile(PayloadFileTable[0]));  // with room again it is written whole
    for (const PayloadFile& row : PayloadFileTable) EXPECT_TRUE(HoldsCarriedBytes(row)) << row.fileName;
}

TEST_F(PayloadPosix, PathsLongerThanTheBufferAreSkipped) {
    // A root so deep that every payload path passes 259 characters.
    const std::string deep = sandbox_.Root() + "/" + std::string(120, 'd') + "/" + std::string(120, 'e');
    setenv("FENNWICK_PAYLOAD_ROOT", deep.c_str(), 1);
    ASSERT_TRUE(PreparePayloadFolder());
    ExtractPayload();
    ASSERT_EQ(messages_.size(), size_t(kPayloadFileCount));
    EXPECT_EQ(messages_[4], "read modem.wrapped fail!");
    EXPECT_TRUE(fs::is_empty(PayloadFolder()));
    EXPECT_TRUE(RemovePayloadFolder());
    EXPECT_FALSE(fs::exists(PayloadFolder()));
    setenv("FENNWICK_PAYLOAD_ROOT", sandbox_.Root().c_str(), 1);
}

TEST_F(PayloadPosix, RemovalLeavesEntriesWhosePathWouldNotFit) {
    ASSERT_TRUE(PreparePayloadFolder());
    ExtractPayload();
    const std::string longName = std::string(250, 'n');  // folder + "/" + name passes 259 characters
    ASSERT_GT(PayloadFolder().size() + 1 + longName.size(), 259u);
    std::ofstream(PayloadFolder() + "/" + longName) << "x";
    EXPECT_TRUE(RemovePayloadFolder());
    for (const PayloadFile& row : PayloadFileTable) EXPECT_FALSE(fs::exists(PayloadFolder() + "/" + row.fileName));
    EXPECT_TRUE(fs::exists(PayloadFolder() + "/" + longName));
}

}  // namespace
}  // namespace fennwick
