// The machine-wide modem lock on POSIX: a UUCP-style lock file made whole and atomically, named
// after the modem's place, refused while its process lives (whoever's it is), taken over when
// that process has ended, and never followed through a link. Another user's holder is a real
// process of another uid (modem_lock_holder, started here as root and changing its user).
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/serial_line.h"
#include "host/instance_lock.h"
#include "tests/host/modem_lock_holder_child.h"
#include "tests/support/file_contents.h"

namespace fennwick {
namespace {

namespace fs = std::filesystem;
using testing::LockHolderChild;

void WriteFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string PidText(long pid) {
    char text[32];
    std::snprintf(text, sizeof text, "%10ld\n", pid);
    return text;
}

// The id of a process that has just ended (and was reaped), so that nobody holds it.
long EndedPid() {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    int status = 0;
    waitpid(child, &status, 0);
    return static_cast<long>(child);
}

// Another user for a holder: "nobody" where the system has it (so that its name can be shown),
// else a uid no account uses.
struct OtherUser {
    uid_t uid;
    std::string name;  // as the lock names it
};
OtherUser AnotherUser() {
    if (const passwd* entry = getpwnam("nobody"); entry && entry->pw_uid != 0) return {entry->pw_uid, "nobody"};
    uid_t uid = 1001 + static_cast<uid_t>(getpid() % 20000);
    while (getpwuid(uid) != nullptr) ++uid;
    return {uid, "uid " + std::to_string(uid)};
}

// A lock folder of the test's own: root's, writable by everybody, sticky, as /run/lock is.
class LockFolder : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "fennwick-locks-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        ASSERT_EQ(chmod(folder_.c_str(), 01777), 0);
    }
    void TearDown() override {
        std::error_code code;
        fs::remove_all(folder_, code);
    }
    std::vector<std::string> Folders() const { return {folder_.string()}; }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_)) names.push_back(entry.path().filename().string());
        return names;
    }
    bool CanChangeUser() const { return geteuid() == 0; }

    fs::path folder_;
};

TEST_F(LockFolder, TheLockFileHoldsTheHoldersIdAndGoesWithTheLock) {
    auto first = std::make_unique<ModemLock>("/dev/ttyS7", Folders());
    ASSERT_EQ(first->state(), ModemLock::State::kHeld) << first->problem();
    EXPECT_EQ(first->where(), (folder_ / "LCK..ttyS7").string());
    EXPECT_EQ(testing::FileContents(first->where()), PidText(getpid())) << "ten columns and a line end, as UUCP writes it";
    struct stat info {};
    ASSERT_EQ(lstat(first->where().c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0644u) << "every user may read who holds the modem";
    EXPECT_EQ(Names(), std::vector<std::string>{"LCK..ttyS7"}) << "no temporary file is left";

    {
        const ModemLock second("/dev/ttyS7", Folders());
        EXPECT_EQ(second.state(), ModemLock::State::kTakenByOther);
        EXPECT_EQ(second.holderPid(), static_cast<long>(getpid()));
        EXPECT_FALSE(second.holderUser().empty());
        const ModemLock other("USB 1-4", Folders());
        EXPECT_EQ(other.state(), ModemLock::State::kHeld) << "another place is another modem";
    }
    first.reset();
    EXPECT_TRUE(Names().empty()) << "the file goes with the lock";
    const ModemLock third("/dev/ttyS7", Folders());
    EXPECT_EQ(third.state(), ModemLock::State::kHeld) << third.problem();
}

TEST_F(LockFolder, AnotherUsersHolderKeepsTheModemAndIsNamed) {
    if (!CanChangeUser()) GTEST_SKIP() << "needs root to start a holder of another user";
    const OtherUser user = AnotherUser();
    LockHolderChild holder;
    ASSERT_TRUE(holder.Start(FENNWICK_LOCK_HOLDER_PATH,
                             {"--uid", std::to_string(user.uid), "--folder", folder_.string(), "--place", "USB 3-1.2"}))
        << holder.Line();
    ASSERT_EQ(holder.Line().rfind("held ", 0), 0u) << holder.Line();
    struct stat info {};
    ASSERT_EQ(lstat((folder_ / "LCK..fennwick-usb-3-1.2").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, user.uid);

    {
        const ModemLock lock("USB 3-1.2", Folders());
        EXPECT_EQ(lock.state(), ModemLock::State::kTakenByOther) << lock.problem();
        EXPECT_EQ(lock.holderPid(), holder.Pid());
        EXPECT_EQ(lock.holderUser(), user.name);
    }
    EXPECT_EQ(holder.Stop(), 0);
    const ModemLock after("USB 3-1.2", Folders());
    EXPECT_EQ(after.state(), ModemLock::State::kHeld) << after.problem();
}

// What another program (or an ended one) left at the lock's name.
struct LeftCase {
    const char* name;
    void (*leave)(const fs::path& file);
    ModemLock::State expected;
    long holder;          // -1: the pid written; otherwise this
    const char* problem;  // in problem() when taken without a process id
};

void PrintTo(const LeftCase& c, std::ostream* os) { *os << c.name; }

class LeftBehind : public LockFolder, public ::testing::WithParamInterface<LeftCase> {};

TEST_P(LeftBehind, IsTakenOverOnlyWhenItsProcessHasEnded) {
    const LeftCase& c = GetParam();
    const fs::path file = folder_ / "LCK..pts_9";
    const fs::path target = folder_ / "root-file";
    WriteFile(target, "root's own\n");
    c.leave(file);
    const std::string before = fs::is_symlink(file) ? std::string() : testing::FileContents(file);

    const ModemLock lock("/dev/pts/9", Folders());
    EXPECT_EQ(lock.state(), c.expected) << lock.problem();
    if (c.expected == ModemLock::State::kHeld) {
        EXPECT_EQ(testing::FileContents(file), PidText(getpid())) << "the stale file was replaced by this holder's";
    } else {
        EXPECT_EQ(lock.holderPid(), c.holder == -1 ? std::stol(before) : c.holder);
        if (*c.problem) {
            EXPECT_NE(lock.problem().find(c.problem), std::string::npos) << lock.problem();
        }
        if (!fs::is_symlink(file)) {
            EXPECT_EQ(testing::FileContents(file), before) << "a live holder's file is left alone";
        }
    }
    EXPECT_EQ(testing::FileContents(target), "root's own\n") << "a link at the name is never followed";
}

INSTANTIATE_TEST_SUITE_P(
    Files, LeftBehind,
    ::testing::Values(
        LeftCase{"EndedProcess", [](const fs::path& f) { WriteFile(f, PidText(EndedPid())); },
                 ModemLock::State::kHeld, 0, ""},
        LeftCase{"EndedProcessPlainNumber",
                 [](const fs::path& f) { WriteFile(f, std::to_string(EndedPid()) + "\n"); },
                 ModemLock::State::kHeld, 0, ""},
        LeftCase{"EndedProcessOfAnotherUser",
                 [](const fs::path& f) {
                     WriteFile(f, PidText(EndedPid()));
                     if (chown(f.c_str(), AnotherUser().uid, static_cast<gid_t>(AnotherUser().uid)) != 0)
                         ADD_FAILURE() << "chown";
                 },
                 ModemLock::State::kHeld, 0, ""},
        // A live process that holds no flock on it: another serial tool's lock.
        LeftCase{"LiveProcessOfAnotherTool", [](const fs::path& f) { WriteFile(f, PidText(getppid())); },
                 ModemLock::State::kTakenByOther, -1, ""},
        LeftCase{"NoProcessNamed", [](const fs::path& f) { WriteFile(f, "hello\n"); },
                 ModemLock::State::kTakenByOther, 0, "names no process"},
        LeftCase{"EmptyFile", [](const fs::path& f) { WriteFile(f, ""); },
                 ModemLock::State::kTakenByOther, 0, "names no process"},
        LeftCase{"LinkToAFileOfRoots",
                 [](const fs::path& f) { fs::create_symlink(f.parent_path() / "root-file", f); },
                 ModemLock::State::kTakenByOther, 0, "a link, not a lock file"}));

TEST_F(LockFolder, TheNextFolderIsUsedWhenOneIsMissingAndNoneIsSaidClearly) {
    const std::string missing = (folder_ / "missing").string();
    const ModemLock fallback("/dev/ttyS3", {missing, folder_.string()});
    EXPECT_EQ(fallback.state(), ModemLock::State::kHeld) << fallback.problem();
    EXPECT_EQ(fallback.where(), (folder_ / "LCK..ttyS3").string());

    WriteFile(folder_ / "plain", "x");
    fs::create_directory(folder_ / "open");
    ASSERT_EQ(chmod((folder_ / "open").c_str(), 0777), 0);
    const ModemLock none("/dev/ttyS4", {missing, (folder_ / "plain").string(), (folder_ / "open").string()});
    EXPECT_EQ(none.state(), ModemLock::State::kUnusable);
    for (const std::string& words : {missing + ": No such file or directory", (folder_ / "plain").string() + ": Not a directory",
                                     (folder_ / "open").string() + " may be changed by every user"})
        EXPECT_NE(none.problem().find(words), std::string::npos) << none.problem();
    EXPECT_NE(none.problem().find("/dev/ttyS4"), std::string::npos) << "the message names the modem's place";
}

// A user who cannot write in the first folder takes the lock in the next one; a holder in the
// first one (the super-user's, say) still keeps the modem.
TEST_F(LockFolder, AHolderInAFolderThatCannotBeWrittenInStillCounts) {
    if (!CanChangeUser()) GTEST_SKIP() << "needs root to start a holder of another user";
    const fs::path closed = folder_ / "closed";
    fs::create_directory(closed);
    ASSERT_EQ(chmod(closed.c_str(), 0755), 0);
    const ModemLock root("USB 2-2", {closed.string()});
    ASSERT_EQ(root.state(), ModemLock::State::kHeld) << root.problem();

    LockHolderChild user;
    ASSERT_TRUE(user.Start(FENNWICK_LOCK_HOLDER_PATH, {"--uid", std::to_string(AnotherUser().uid), "--folder",
                                                      closed.string(), "--folder", folder_.string(), "--place", "USB 2-2"}))
        << user.Line();
    EXPECT_EQ(user.Line(), "taken " + std::to_string(getpid()) + " root");
    EXPECT_EQ(user.Stop(), 0);
    EXPECT_FALSE(fs::exists(folder_ / "LCK..fennwick-usb-2-2")) << "the user's own file was removed again";
}

// A modem on a pseudo-terminal (or any device given by path) is known by its real device path.
TEST_F(LockFolder, APortsLinkToAPseudoTerminalIsKnownByTheTerminalsPath) {
    const fs::path ports = folder_ / "ports";
    fs::create_directory(ports);
    const char* saved = std::getenv("FENNWICK_PORTS_DIR");
    const std::string savedText = saved ? saved : "";
    setenv("FENNWICK_PORTS_DIR", ports.c_str(), 1);
    // The terminal's number handed out again is another place: a lock of the one before does not
    // hold the new one. Another process (a test beside this one) may take the freed number first:
    // then the round is made again with a new terminal.
    bool reopened = false;
    for (int round = 0; round < 50 && !reopened && !HasFailure(); ++round) {
        const int master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        const std::string device = ptsname(master);
        fs::remove(ports / PortLinkName(6));
        fs::create_symlink(device, ports / PortLinkName(6));
        const std::string place = ModemPlace(6, false);
        EXPECT_EQ(place.rfind(device + " made ", 0), 0u) << place;
        EXPECT_EQ(ModemPlace(6, false), place) << "the same terminal, the same place";
        // The node's time has the kernel's coarse clock behind it: the new terminal is made once
        // that clock has passed the old one's.
        struct stat first {};
        ASSERT_EQ(stat(device.c_str(), &first), 0);
        timespec now {};
        for (int reading = 0; reading < 1000000; ++reading) {
            clock_gettime(CLOCK_REALTIME_COARSE, &now);
            if (now.tv_sec > first.st_ctim.tv_sec || (now.tv_sec == first.st_ctim.tv_sec && now.tv_nsec > first.st_ctim.tv_nsec))
                break;
            sched_yield();
        }
        close(master);
        int again = -1;
        for (int attempt = 0; attempt < 20 && again < 0; ++attempt) {
            const int next = posix_openpt(O_RDWR | O_NOCTTY);
            ASSERT_GE(next, 0);
            if (grantpt(next) == 0 && unlockpt(next) == 0 && device == ptsname(next)) {
                again = next;
            } else {
                close(next);
            }
        }
        if (again >= 0) {
            EXPECT_NE(ModemPlace(6, false), place);
            close(again);
            reopened = true;
        }
    }
    EXPECT_TRUE(reopened) << "no terminal's number was handed out again in 50 rounds";
    // Gone: the link's own word for it.
    fs::remove(ports / PortLinkName(6));
    fs::create_symlink("/dev/fennwick-gone", ports / PortLinkName(6));
    EXPECT_EQ(ModemPlace(6, false), "/dev/fennwick-gone");
    if (saved) setenv("FENNWICK_PORTS_DIR", savedText.c_str(), 1); else unsetenv("FENNWICK_PORTS_DIR");
}

// The registry file of a simulated modem, rewritten in place as the modem leaves and comes back:
// one modem instance at `port`, placed at `location`.
void WriteRegistry(const fs::path& file, const std::string& instance, const std::string& port,
                   const std::string& location) {
    auto quoted = [](const std::string& text) {
        std::string out = "\"";
        for (char c : text) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
        return out + "\"";
    };
    const std::string root = "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\";
    WriteFile(file, "Windows Registry Editor Version 5.00\r\n\r\n" + root + "Services\\Bryxusbmdm6k\\Enum]\r\n" +
                        "\"Count\"=dword:00000001\r\n\"0\"=" + quoted(instance) + "\r\n\r\n" + root + "Enum\\" +
                        instance + "\\Device Parameters]\r\n\"PortName\"=" + quoted(port) + "\r\n\r\n" + root +
                        "Enum\\" + instance + "]\r\n\"LocationInformation\"=" + quoted(location) + "\r\n\r\n");
}

// The modem comes back as another instance under another COM number at the same place: the lock
// taken before is the lock asked for after.
TEST_F(LockFolder, TheLockOfARegistryPortSurvivesTheModemsReenumeration) {
    const fs::path registry = folder_ / "registry.reg";
    const char* saved = std::getenv("FENNWICK_REGISTRY");
    const std::string savedText = saved ? saved : "";
    setenv("FENNWICK_REGISTRY", registry.c_str(), 1);
    WriteRegistry(registry, "USB\\VID_4B5E&PID_7A31&MI_00\\6&aa&0&0000", "COM5", "Port_#0002.Hub_#0001");
    const std::string place = ModemPlace(5, true);
    EXPECT_EQ(place, "Port_#0002.Hub_#0001 in " + registry.string());
    const ModemLock held(place, Folders());
    ASSERT_EQ(held.state(), ModemLock::State::kHeld) << held.problem();

    WriteRegistry(registry, "USB\\VID_4B5E&PID_7A40&MI_00\\6&bb&0&0000", "COM9", "Port_#0002.Hub_#0001");
    EXPECT_EQ(ModemPlace(9, true), place);
    const ModemLock again(ModemPlace(9, true), Folders());
    EXPECT_EQ(again.state(), ModemLock::State::kTakenByOther) << again.problem();
    EXPECT_EQ(again.holderPid(), static_cast<long>(getpid()));
    if (saved) setenv("FENNWICK_REGISTRY", savedText.c_str(), 1); else unsetenv("FENNWICK_REGISTRY");
}

// The default folder is the machine's /run/lock, where every user's copy looks.
TEST(ModemLockDefault, LivesInRunLock) {
    struct stat info {};
    if (stat("/run/lock", &info) != 0 || !S_ISDIR(info.st_mode)) GTEST_SKIP() << "this system has no /run/lock";
    const std::string place = "USB 99-" + std::to_string(getpid());
    const ModemLock lock(place);
    ASSERT_EQ(lock.state(), ModemLock::State::kHeld) << lock.problem();
    EXPECT_EQ(lock.where(), "/run/lock/LCK..fennwick-usb-99-" + std::to_string(getpid()));
}

}  // namespace
}  // namespace fennwick
