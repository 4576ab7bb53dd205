// fennwick-cli's hold on the modem's lock for one run (ModemClaim), on lock folders of the test's
// own: a modem another process holds is refused for good and named; moving on to another modem
// before the update lets the first go; without a lock folder the run goes on and says so once.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/cli/modem_claim.h"

namespace fennwick::cli {
namespace {

namespace fs = std::filesystem;

class ClaimFolder : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "fennwick-claim-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override {
        std::error_code code;
        fs::remove_all(folder_, code);
    }
    std::vector<std::string> Folders() const { return {folder_.string()}; }
    ModemClaim Claim() {
        return ModemClaim([this](const std::string& warning) { warnings_.push_back(warning); }, Folders());
    }

    fs::path folder_;
    std::vector<std::string> warnings_;
};

TEST_F(ClaimFolder, AModemHeldByAnotherIsRefusedForGoodAndItsHolderNamed) {
    const ModemLock other("USB 1-2", Folders());  // stands for another process's updater
    ASSERT_EQ(other.state(), ModemLock::State::kHeld) << other.problem();
    ModemClaim claim = Claim();
    EXPECT_FALSE(claim.Take("USB 1-2"));
    EXPECT_TRUE(claim.Refused());
    const std::string refusal = claim.Refusal();
    EXPECT_NE(refusal.find("the modem at USB 1-2 is held by process " + std::to_string(getpid())), std::string::npos)
        << refusal;
    EXPECT_NE(refusal.find(other.where()), std::string::npos) << "the lock file is named: " << refusal;
    EXPECT_FALSE(claim.Take("USB 1-3")) << "a refused run stays refused";
    EXPECT_EQ(claim.HeldPlace(), "");
    EXPECT_TRUE(warnings_.empty());
}

TEST_F(ClaimFolder, MovingOnToAnotherModemLetsTheFirstGo) {
    ModemClaim claim = Claim();
    ASSERT_TRUE(claim.Take("USB 1-2"));
    EXPECT_TRUE(claim.Take("USB 1-2")) << "the same place again is the lock already held";
    EXPECT_EQ(ModemLock("USB 1-2", Folders()).state(), ModemLock::State::kTakenByOther);
    ASSERT_TRUE(claim.Take("USB 1-3"));
    EXPECT_EQ(claim.HeldPlace(), "USB 1-3");
    EXPECT_EQ(ModemLock("USB 1-2", Folders()).state(), ModemLock::State::kHeld) << "the first modem was let go";
    EXPECT_EQ(ModemLock("USB 1-3", Folders()).state(), ModemLock::State::kTakenByOther);
}

TEST_F(ClaimFolder, WithoutALockFolderTheRunGoesOnAndSaysSoOnce) {
    const std::string missing = (folder_ / "missing").string();
    ModemClaim claim([this](const std::string& warning) { warnings_.push_back(warning); }, {missing});
    EXPECT_TRUE(claim.Take("/dev/ttyS2"));
    EXPECT_TRUE(claim.Take("/dev/ttyS2"));
    ASSERT_EQ(warnings_.size(), 1u);
    EXPECT_NE(warnings_[0].find("no machine-wide lock for the modem"), std::string::npos) << warnings_[0];
    EXPECT_NE(warnings_[0].find(missing + ": No such file or directory"), std::string::npos) << warnings_[0];
    EXPECT_FALSE(claim.Refused());
}

}  // namespace
}  // namespace fennwick::cli
