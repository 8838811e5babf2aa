// Damaged version resources read through every reader of version information. Length words
// that claim more than the file holds, with guard bytes behind every block: each reader gives
// an empty or partial answer (only strings the file holds) and nothing is written past a
// block. Resources whose tree, fixed block, string values or data entry lead past what was
// read, each file in a process of its own with a guard page behind every block: the process
// ends normally and every reader gives the answer the file's sound part holds.
#include <windows.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "GuardedHeap.h"
#include "IdentTestUtil.h"
#include "components/KitFileVersionInfo.h"
#include "foundation/UnicodeUtils.h"
#include "framework/StringList.h"
#include "framework/SysUtils.h"
#include "net/InetUtils.h"
#include "support/RunTestProgram.h"
#include "support/TempDir.h"
#include "update/CheckIdentity.h"
#include "update/PlimFct.h"

namespace {

using identtest::Fixture;

TEST(DamagedVersion, NoReaderWritesPastTheBlock) {
    // What the three files hold (make_fixtures.py): a partial answer takes only these.
    const std::set<std::string> held = {"", "Guarded Tool", "1.2.3.4", "Guarded Co"};
    const char* const files[] = {
        "root_0400.dll",          // root longer than the resource, shorter than its buffer
        "root_ffff.dll",          // root at the largest length a word holds
        "child_past_parent.dll",  // a string table reaching past its StringFileInfo
    };
    for (const char* name : files) {
        const std::string path = Fixture(name);
        const std::wstring wide = framework::AnsiToWide(path);
        ASSERT_TRUE(FileIsPresent(wide)) << name;

        identtest::TGuardedHeap heap;
        framework::TStringList lines;
        ReadVersionStrings(path, lines);
        std::string version = "stale", description = "stale";
        InetFileVersionStrings(wide, version, description);
        std::string company;
        try {
            const TKitFileVersionInfo info(wide);
            company = info.GetStandardKey(2);
        } catch (const EKitFileVersionInfoError&) {
        }
        FileVersionInfoRec rec;
        ReadFileVersionInfo(path, rec);
        // The whole identification, as the update check asks it.
        TDisplayedFileInfo shown;
        GetDisplayedFileInfo(path, shown);

        EXPECT_GT(heap.Guarded(), 0) << name;
        EXPECT_EQ(heap.Damaged(), 0) << name << ": a reader wrote past a block";
        for (int i = 0; i < lines.Count(); ++i) {
            const std::string& line = lines[i];
            EXPECT_EQ(held.count(line.substr(line.find('=') + 1)), 1u) << name << ": " << line;
        }
        for (const std::string* s : {&version, &description, &company, &rec.FileDescription, &rec.CompanyName,
                                     &rec.FileVersion, &rec.ProductName, &rec.ProductVersion})
            EXPECT_EQ(held.count(*s), 1u) << name << ": " << *s;
    }
}

// What every public reader answers for one file.
struct TReaderAnswers {
    std::string Displayed;      // GetDisplayedFileInfo: product | company
    std::string VersionText;    // GetFileVersionText
    std::string Record;         // ReadFileVersionInfo: description | company | file version
    std::string Strings;        // ReadVersionStrings: its lines, joined by "|"
    std::string FixedInfo;      // ReadFixedFileInfo: "a.b.c.d", "-" when it answers false
    std::string Kit;            // TKitFileVersionInfo: file version, "raised" when it raises
    std::string Inet;           // InetFileVersionStrings: version | description
    std::string FixedVersion;   // GetFixedFileVersion
    std::string Check;          // GetCheckIdentity: product | company | version
};

std::string VersionOf(const VS_FIXEDFILEINFO& F) {
    char text[64];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", HIWORD(F.dwFileVersionMS), LOWORD(F.dwFileVersionMS),
                  HIWORD(F.dwFileVersionLS), LOWORD(F.dwFileVersionLS));
    return text;
}

TReaderAnswers ReadEveryWay(const std::string& Path) {
    const std::wstring wide = framework::AnsiToWide(Path);
    TReaderAnswers a;
    TDisplayedFileInfo shown;
    GetDisplayedFileInfo(Path, shown);
    a.Displayed = shown.ProductName + " | " + shown.CompanyName;
    std::string file = Path;
    GetFileVersionText(file, "", "", a.VersionText, false);
    FileVersionInfoRec rec;
    ReadFileVersionInfo(Path, rec);
    a.Record = rec.FileDescription + " | " + rec.CompanyName + " | " + rec.FileVersion;
    framework::TStringList lines;
    ReadVersionStrings(Path, lines);
    for (int i = 0; i < lines.Count(); ++i) a.Strings += (i ? "|" : "") + lines[i];
    VS_FIXEDFILEINFO fixed{};
    a.FixedInfo = ReadFixedFileInfo(wide, fixed) ? VersionOf(fixed) : "-";
    try {
        a.Kit = TKitFileVersionInfo(wide).GetStandardKey(4);
    } catch (const EKitFileVersionInfoError&) {
        a.Kit = "raised";
    }
    std::string version, description;
    InetFileVersionStrings(wide, version, description);
    a.Inet = version + " | " + description;
    a.FixedVersion = framework::WideToAnsi(GetFixedFileVersion(wide));
    const TCheckIdentity check = GetCheckIdentity(wide);
    a.Check = check.ProductName + " | " + check.CompanyName + " | " + check.VersionText;
    return a;
}

struct TDamagedRow {
    const char* fixture;
    const char* what;
    TReaderAnswers expected;
};

// Nothing of a refused resource is read; the program is named by its file.
const TReaderAnswers kRefused32 = {"Program | ", "", " |  | ", "", "-", "raised", " | ", "", "Program |  | "};
const TReaderAnswers kRefused64 = {"Program (64 bits) | ", "", " |  | ", "", "-", "raised", " | ", "",
                                   "Program (64 bits) |  | "};
// The strings of the tree the version API walks.
const TReaderAnswers kWholeTree = {"Guarded Tool | Guarded Co",
                                   "1.2.3.4",
                                   "Guarded Tool | Guarded Co | 1.2.3.4",
                                   "FileDescription=Guarded Tool|CompanyName=Guarded Co|FileVersion=1.2.3.4",
                                   "1.2.3.4",
                                   "1.2.3.4",
                                   "1.2.3.4 | Guarded Tool",
                                   "1.2.3.4",
                                   "Guarded Tool | Guarded Co | 1.2.3.4"};

const TDamagedRow kDamagedRows[] = {
    {"sfi_type2_hidden.dll", "type word 2, a table hidden where the API looks", kRefused32},
    {"sfi_type3_hidden.dll", "type word 3, a table hidden where the API looks", kRefused32},
    {"sfi_typeffff_hidden.dll", "type word 0xFFFF, a table hidden where the API looks", kRefused32},
    {"sfi_type2_whole.dll", "type word 2, a whole tree", kWholeTree},
    {"sfi_type3_whole.dll", "type word 3, a whole tree", kWholeTree},
    {"sfi_typeffff_whole.dll", "type word 0xFFFF, a whole tree", kWholeTree},
    {"root40_fixed52.dll", "root of 40 bytes, value length 52", kRefused32},
    {"root40_fixed52_after.dll", "root of 40 bytes, value length 52, a fixed block after it", kRefused32},
    {"string_without_zero.dll", "a string value without its zero, its length in bytes",
     {"Zero-less Tool | Zero-less Co", "1.2.3.4", "Zero-less Tool | Zero-less Co | 1.2.3.4X",
      "FileDescription=Zero-less Tool|CompanyName=Zero-less Co|FileVersion=1.2.3.4X|InternalName=fixture", "1.2.3.4",
      "1.2.3.4X", "1.2.3.4X | Zero-less Tool", "1.2.3.4", "Zero-less Tool | Zero-less Co | 1.2.3.4"}},
    {"data_size_past_file.dll", "data entry larger than the file", kRefused64},
    {"data_rva_5000.dll", "data entry outside its section", kRefused64},
    {"data_rva_7fff0000.dll", "data entry outside the image", kRefused64},
};

constexpr const char* kRowChild = "VA_DAMAGED_ROW_CHILD";
constexpr const char* kRowIndex = "VA_DAMAGED_ROW";

// A fault ends the child at once with its code, where Wine would start its debugger.
LONG WINAPI EndWithTheFault(EXCEPTION_POINTERS* E) {
    TerminateProcess(GetCurrentProcess(), E->ExceptionRecord->ExceptionCode);
    return EXCEPTION_CONTINUE_SEARCH;
}

void ExpectAnswers(const TReaderAnswers& Got, const TReaderAnswers& Want) {
    EXPECT_EQ(Got.Displayed, Want.Displayed) << "GetDisplayedFileInfo";
    EXPECT_EQ(Got.VersionText, Want.VersionText) << "GetFileVersionText";
    EXPECT_EQ(Got.Record, Want.Record) << "ReadFileVersionInfo";
    EXPECT_EQ(Got.Strings, Want.Strings) << "ReadVersionStrings";
    EXPECT_EQ(Got.FixedInfo, Want.FixedInfo) << "ReadFixedFileInfo";
    EXPECT_EQ(Got.Kit, Want.Kit) << "TKitFileVersionInfo";
    EXPECT_EQ(Got.Inet, Want.Inet) << "InetFileVersionStrings";
    EXPECT_EQ(Got.FixedVersion, Want.FixedVersion) << "GetFixedFileVersion";
    EXPECT_EQ(Got.Check, Want.Check) << "GetCheckIdentity";
}

TEST(DamagedVersion, EveryReaderUnderGuardPagesInAProcessOfItsOwn) {
    constexpr int rows = static_cast<int>(sizeof kDamagedRows / sizeof kDamagedRows[0]);
    if (std::getenv(kRowChild)) {
        SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
        SetUnhandledExceptionFilter(EndWithTheFault);
        const int index = std::atoi(std::getenv(kRowIndex) ? std::getenv(kRowIndex) : "-1");
        ASSERT_TRUE(index >= 0 && index < rows);
        const TDamagedRow& row = kDamagedRows[index];
        testsupport::TempDir dir;
        const std::string path = dir.File("Program.exe");
        identtest::CopyFixture(row.fixture, path);
        TReaderAnswers got;
        {
            identtest::TPagedHeap heap;
            got = ReadEveryWay(path);
            EXPECT_GT(heap.Paged(), 0);
        }
        ExpectAnswers(got, row.expected);
        return;
    }
    for (int i = 0; i < rows; ++i) {
        SetEnvironmentVariableA(kRowIndex, std::to_string(i).c_str());
        const DWORD code = testsupport::RunTestProgram(
            testsupport::ThisTestProgram(), L"DamagedVersion.EveryReaderUnderGuardPagesInAProcessOfItsOwn", kRowChild);
        SetEnvironmentVariableA(kRowIndex, nullptr);
        EXPECT_EQ(code, 0u) << kDamagedRows[i].fixture << " (" << kDamagedRows[i].what << "): exit code 0x" << std::hex
                            << code;
    }
}

}  // namespace
