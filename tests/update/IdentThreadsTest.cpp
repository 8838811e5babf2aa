// Identification on threads other than the window's: two threads (one made by CreateThread,
// one a std::thread) identify at once, and then the process must still end, promptly and
// cleanly. Run as a child process of the test program, with a time limit.
#include <windows.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "IdentTestUtil.h"
#include "support/RunTestProgram.h"
#include "foundation/Log.h"
#include "framework/SysUtils.h"
#include "update/PlimFct.h"

namespace {

using identtest::Fixture;

struct TIdentified {
    TDisplayedFileInfo Info;
    std::string Version;
};

// What a thread of the program does with the library: names a file, tells its version (by
// its wide path, as the update check does) and logs the answer.
void Identify(TIdentified& Out) {
    for (int round = 0; round < 5; ++round) {
        GetDisplayedFileInfo(Fixture("full64.dll"), Out.Info);
        GetFileVersionText(framework::AnsiToWide(Fixture("ver_build.dll")), "", "", Out.Version, false);
    }
    TKLog log("Q:\\no such folder\\threads.log", true, 10, false);
    log.Add(Out.Info.ProductName + " " + Out.Version, 1);
}

DWORD WINAPI IdentifyOnWin32Thread(void* Out) {
    Identify(*static_cast<TIdentified*>(Out));
    return 0;
}

constexpr const char* kChildVariable = "VA_IDENT_THREADS_CHILD";

TEST(IdentThreads, TwoThreadsIdentifyThenTheProcessEnds) {
    if (std::getenv(kChildVariable)) {
        TIdentified win32, standard;
        HANDLE thread = CreateThread(nullptr, 0, IdentifyOnWin32Thread, &win32, 0, nullptr);
        ASSERT_NE(thread, nullptr);
        std::thread other([&] { Identify(standard); });
        other.join();
        EXPECT_EQ(WaitForSingleObject(thread, 30000), WAIT_OBJECT_0);
        CloseHandle(thread);
        for (const TIdentified* t : {&win32, &standard}) {
            EXPECT_EQ(t->Info.ProductName, "Fixture Tool (64 bits)");
            EXPECT_EQ(t->Info.CompanyName, "Fixture Works Inc.");
            EXPECT_EQ(t->Version, "5.0.0.12");
        }
        return;  // the process ends from here: the test is that it does
    }
    const DWORD code = testsupport::RunTestProgram(testsupport::ThisTestProgram(),
                                                   L"IdentThreads.TwoThreadsIdentifyThenTheProcessEnds",
                                                   kChildVariable, 90000);
    EXPECT_EQ(code, 0u) << "the process crashed, or did not end (99)";
}

}  // namespace
