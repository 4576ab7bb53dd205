// The modem lock's mutex on Windows: in the Global\ namespace, with a security descriptor that
// lets every user wait on it, asked for with the right to wait alone; an access-denied answer
// (another user's mutex whose security refuses this user, which Wine does not give between
// processes of one user) means held by another. The calls go through the lock's table; the
// recording fake passes them on to the real call.
#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>

#include <string>

#include "host/instance_lock.h"
#include "host/instance_lock_calls_win32.h"

namespace fennwick {
namespace {

struct Asked {
    std::wstring name;
    DWORD access = 0;
    bool everyoneMayWait = false;
    bool othersMayDoMore = false;
    int calls = 0;
};
Asked* asked = nullptr;

// Reads the descriptor the taker hands over: Everyone's allowed rights.
void ReadDescriptor(LPSECURITY_ATTRIBUTES attributes) {
    if (!attributes || !attributes->lpSecurityDescriptor) return;
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorDacl(attributes->lpSecurityDescriptor, &present, &dacl, &defaulted) || !present || !dacl)
        return;
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID everyone = nullptr;
    AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone);
    for (DWORD index = 0; index < dacl->AceCount; ++index) {
        void* ace = nullptr;
        if (!GetAce(dacl, index, &ace)) continue;
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
        if (!EqualSid(reinterpret_cast<PSID>(&allowed->SidStart), everyone)) continue;
        if (allowed->Mask & SYNCHRONIZE) asked->everyoneMayWait = true;
        if (allowed->Mask & ~static_cast<DWORD>(SYNCHRONIZE)) asked->othersMayDoMore = true;
    }
    FreeSid(everyone);
}

HANDLE WINAPI Recording(LPSECURITY_ATTRIBUTES attributes, LPCWSTR name, DWORD flags, DWORD access) {
    ++asked->calls;
    asked->name = name ? name : L"";
    asked->access = access;
    ReadDescriptor(attributes);
    return ::CreateMutexExW(attributes, name, flags, access);
}

class ModemLockWindows : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = ModemLockSystem();
        asked = &asked_;
        ModemLockSystem().createMutexEx = Recording;
    }
    void TearDown() override {
        ModemLockSystem() = saved_;
        asked = nullptr;
    }
    static std::string Place(const char* what) { return "FWTEST-" + std::string(what) + "-" + std::to_string(GetCurrentProcessId()); }

    ModemLockCalls saved_;
    Asked asked_;
};

TEST_F(ModemLockWindows, EveryUserMayWaitOnItAndTheTakerAsksOnlyToWait) {
    const std::string place = Place("rights");
    ModemLock first(place);
    ASSERT_EQ(first.state(), ModemLock::State::kHeld) << first.problem();
    const std::string stem = ModemLockStem(place);
    EXPECT_EQ(asked_.name, L"Global\\Fennwick.Modem." + std::wstring(stem.begin(), stem.end()));
    EXPECT_EQ(asked_.access, static_cast<DWORD>(SYNCHRONIZE));
    EXPECT_TRUE(asked_.everyoneMayWait);
    EXPECT_FALSE(asked_.othersMayDoMore);
    // The mutex is there for anyone to wait on, with no more than that right.
    const std::wstring name = asked_.name;
    HANDLE waiter = OpenMutexW(SYNCHRONIZE, FALSE, name.c_str());
    EXPECT_NE(waiter, nullptr) << GetLastError();
    if (waiter) CloseHandle(waiter);

    ModemLock second(place);
    EXPECT_EQ(second.state(), ModemLock::State::kTakenByOther);
    first.Release();
    ModemLock third(place);
    EXPECT_EQ(third.state(), ModemLock::State::kHeld) << third.problem();
}

TEST_F(ModemLockWindows, AMutexThisUserMayNotOpenIsHeldByAnother) {
    ModemLockSystem().createMutexEx = [](LPSECURITY_ATTRIBUTES, LPCWSTR, DWORD, DWORD) -> HANDLE {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    };
    ModemLock lock(Place("denied"));
    EXPECT_EQ(lock.state(), ModemLock::State::kTakenByOther);
    EXPECT_NE(lock.problem().find("belongs to another user"), std::string::npos) << lock.problem();
}

}  // namespace
}  // namespace fennwick
