// settings.ini written whole: what the write does with the name's other occupants, a link
// whose file is missing and the temporary files of writes that were cut short.
#include <windows.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "FoundationTestUtil.h"
#include "framework/Handles.h"
#include "framework/IniFile.h"
#include "framework/SysUtils.h"
#include "support/RunTestProgram.h"
#include "support/TempDir.h"

namespace {

using testsupport::TempDir;

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// The settings as the close writes them: read, one entry set, written whole.
bool WriteSettings(const std::string& fileName, std::string* error = nullptr) {
    framework::TMemIniFile ini(fileName);
    return ini.WriteString("Settings", "MinSysTray", "1") && ini.UpdateFile(error);
}

// A link whose target is missing at the moment (a synchronised folder, a drive not there
// yet) is no "nothing there yet": the write is refused with the reason, and the link stays a
// link to where the file will be.
TEST(PortableSettingsWrite, ADanglingLinkIsRefusedAndStaysALink) {
    TempDir dir;
    ASSERT_TRUE(CreateDirectoryA(dir.File("synced").c_str(), nullptr));
    const std::string target = dir.File("synced\\settings.ini");
    const std::string link = dir.File("settings.ini");
    ASSERT_TRUE(framework::WriteFileBytes(target, "[Settings]\r\nMinSysTray=0\r\n"));
    if (!footest::MakeUnixSymlink(target, link)) GTEST_SKIP() << "no Unix symbolic links here";
    ASSERT_TRUE(DeleteFileA(target.c_str()));
    std::string error;
    EXPECT_FALSE(WriteSettings(link, &error));
    EXPECT_NE(error.find("leads to no file"), std::string::npos) << error;
    ASSERT_TRUE(framework::WriteFileBytes(target, "back"));
    std::string text;
    ASSERT_TRUE(framework::ReadFileBytes(link, text));
    EXPECT_EQ(text, "back") << "the link still leads to its target";
    footest::RemoveUnixLink(link);
}

// A write ended between its temporary file and the rename leaves "~va<process><n>.tmp",
// the settings in it, beside the file. The next write removes those whose writer no longer
// runs, and none that a running process may still be writing.
TEST(PortableSettingsWrite, LeftoverTemporaryFilesOfEndedWritersGo) {
    TempDir dir;
    const std::string ini = dir.File("settings.ini");
    ASSERT_TRUE(framework::WriteFileBytes(ini, "[Settings]\r\nMinSysTray=0\r\n"));
    const auto start = [](DWORD flags, PROCESS_INFORMATION& pi) {
        const std::wstring exe = testsupport::ThisTestProgram();
        std::wstring command = L"\"" + exe + L"\" --gtest_filter=NoSuchTest.None";
        STARTUPINFOW si{};
        si.cb = sizeof si;
        return CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr, &si,
                              &pi) != FALSE;
    };
    // The running one first: the ended one's id cannot be given to it again.
    PROCESS_INFORMATION running{}, ended{};
    ASSERT_TRUE(start(CREATE_SUSPENDED, running));
    struct Stop {
        PROCESS_INFORMATION& pi;
        ~Stop() {
            TerminateProcess(pi.hProcess, 0);
            WaitForSingleObject(pi.hProcess, 10000);
            CloseHandle(pi.hThread);
            CloseHandle(pi.hProcess);
        }
    } stop{running};
    ASSERT_TRUE(start(0, ended));
    WaitForSingleObject(ended.hProcess, 60000);
    CloseHandle(ended.hThread);
    CloseHandle(ended.hProcess);

    const auto leftover = [&](DWORD pid, unsigned n) {
        char name[40];
        std::snprintf(name, sizeof name, "~va%08lX%04X.tmp", static_cast<unsigned long>(pid), n);
        return dir.File(name);
    };
    const struct {
        const char* row;
        std::string file;
        int hoursBefore;  // written that long ago; 0: now
        bool stays;
    } rows[] = {
        {"its writer ended", leftover(ended.dwProcessId, 1), 0, false},
        {"its writer runs", leftover(running.dwProcessId, 2), 0, true},
        {"its writer's id now names a process started after it", leftover(running.dwProcessId, 3), 1, false},
        {"not the pattern of these writes", dir.File("~vaNotOurs.tmp"), 0, true},
    };
    for (const auto& row : rows) {
        ASSERT_TRUE(framework::WriteFileBytes(row.file, "[Settings]\r\nMinSysTray=0\r\n")) << row.row;
        if (row.hoursBefore == 0) continue;
        FILETIME now;
        GetSystemTimeAsFileTime(&now);
        ULARGE_INTEGER t{{now.dwLowDateTime, now.dwHighDateTime}};
        t.QuadPart -= static_cast<uint64_t>(row.hoursBefore) * 3600 * 10000000ull;
        const FILETIME written{t.LowPart, t.HighPart};
        framework::UniqueHandle h(
            CreateFileA(row.file.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(h && SetFileTime(h.get(), nullptr, nullptr, &written)) << row.row;
    }
    EXPECT_TRUE(WriteSettings(ini));
    for (const auto& row : rows) EXPECT_EQ(Exists(row.file), row.stays) << row.row;
}

}  // namespace
