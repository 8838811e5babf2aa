// Displayed file information, the running program as the update query names it, the guard
// that keeps the chains from identifying a file from inside its own identification, and the
// rows that read a file beside the program from folders no ANSI text reaches.
#include <windows.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "IdentTestUtil.h"
#include "foundation/FoundationTestUtil.h"
#include "foundation/UnicodeUtils.h"
#include "foundation/Version.h"
#include "framework/SysUtils.h"
#include "support/NoShortNames.h"
#include "support/TempDir.h"
#include "update/CheckIdentity.h"
#include "update/PlimFct.h"
#include "update/PlimRules.h"

namespace {

using identtest::Fixture;

TDisplayedFileInfo Info(const std::string& file) {
    TDisplayedFileInfo info{"stale", "stale"};
    GetDisplayedFileInfo(file, info);
    return info;
}

TEST(DisplayedInfo, NamesOfFilesAndPackages) {
    struct Case {
        std::string file;
        const char* product;
        const char* company;
    };
    const Case cases[] = {
        {"QTA", "QuickTime Alternative", "QuickTime Alternative Team"},
        {"KLITE64", "K-Lite Codec Pack (64-Bits)", "K-Lite Codec Pack Team"},
        {Fixture("full32.dll"), "Fixture Tool", "Fixture Works Inc."},
        {Fixture("full64.dll"), "Fixture Tool (64 bits)", "Fixture Works Inc."},
        // No version resource: the base name (with the bitness of the image), no publisher.
        {Fixture("no_version.dll"), "no_version", ""},
        {Fixture("no_version64.dll"), "no_version64 (64 bits)", ""},
        // The product chain clears its name, the publisher chain finds one: the base name.
        {Fixture("qq.dll"), "qq", "Real Co"},
        {Fixture("missing.dll"), "missing", ""},
        // The 32-bit image with the program's own version resource.
        {Fixture("VoltAtlas32.dll"), "VoltAtlas", "Quillmark"},
    };
    for (const Case& c : cases) {
        const TDisplayedFileInfo info = Info(c.file);
        EXPECT_EQ(info.ProductName, c.product) << c.file;
        EXPECT_EQ(info.CompanyName, c.company) << c.file;
    }
}

TEST(DisplayedInfo, RunningProgramAsTheUpdateQuerySendsIt) {
    const std::string exe = identtest::VoltAtlasExe();
    ASSERT_FALSE(exe.empty());
    const TDisplayedFileInfo info = Info(exe);
    EXPECT_EQ(info.ProductName, "VoltAtlas (64 bits)");
    EXPECT_EQ(info.CompanyName, "Quillmark");
    std::string file = exe, version;
    GetFileVersionText(file, info.ProductName, info.CompanyName, version, false);
    EXPECT_EQ(version, "1.0.0.1");
    const TPlimVersion v(version);
    EXPECT_EQ("&ProductName=" + UrlEncode(info.ProductName) + "&Company=" + UrlEncode(info.CompanyName) +
                  "&VH=" + v.HighPartText() + "&VL=" + v.LowPartText(),
              "&ProductName=VoltAtlas%20%2864%20bits%29&Company=Quillmark&VH=65536&VL=1");
}

TEST(DisplayedInfo, GuardStopsSelfConsultation) {
    // Inside a file's identification, the same file is not identified again.
    const std::string file = Fixture("full32.dll");
    {
        const plim::TIdentGuard outer(plim::TIdentGuard::gkDisplay, file);
        ASSERT_TRUE(outer.Entered());
        EXPECT_EQ(Info(file).ProductName, "");
        // Its version may still be asked (that is another question about the file)...
        std::string name = file, version;
        GetFileVersionText(name, "", "", version, false);
        EXPECT_EQ(version, "1.2.3.4");
        // ...and another file's names too.
        EXPECT_EQ(Info(Fixture("full64.dll")).ProductName, "Fixture Tool (64 bits)");
    }
    {
        const plim::TIdentGuard outer(plim::TIdentGuard::gkVersion, file);
        std::string name = file, version = "unset";
        GetFileVersionText(name, "P", "C", version, false);
        EXPECT_EQ(version, "");
    }
    // Afterwards the file is free again.
    EXPECT_EQ(Info(file).ProductName, "Fixture Tool");

    // An empty product name makes the version chain derive the names, which ends.
    std::string name = Fixture("qq.dll"), version;
    GetFileVersionText(name, "", "", version, false);
    EXPECT_EQ(version, "1.0.0.0");
    EXPECT_EQ(GetFileCompanyName(Fixture("qq.dll"), ""), "Real Co");
}

TEST(DisplayedInfo, FailedWow64QueryGivesNoNamesNotAnException) {
    footest::FakeOs os;
    os.isWow64Fails = true;
    EXPECT_THROW(RedirectSystem32Path("C:\\x.dll"), framework::EOSError);
    TDisplayedFileInfo info{"stale", "stale"};
    EXPECT_NO_THROW(GetDisplayedFileInfo(Fixture("full32.dll"), info));
    EXPECT_EQ(info.ProductName, "");
    EXPECT_EQ(info.CompanyName, "");
    std::string name = Fixture("full32.dll"), version = "stale";
    EXPECT_NO_THROW(GetFileVersionText(name, "P", "C", version, false));
    EXPECT_EQ(version, "");
}

// ---------------------------------------------------------------------------------------------
// Rows that read a file beside the program: the same program gives the same answer from an
// ASCII folder, from folders the code page cannot spell on a volume without short names, and
// from a folder whose files lie past MAX_PATH.

// Programs beside the files their rows read, and what the rows make of them.
struct SiblingProgram {
    const char* row;
    const wchar_t* file;
    const char* fixture;
    std::vector<std::pair<const wchar_t*, const char*>> beside;  // relative path, contents
    bool version;       // the row decides the version text, else the product name
    const char* answer;  // from an ASCII folder
};

const std::vector<SiblingProgram>& SiblingPrograms() {
    static const std::vector<SiblingProgram> programs = {
        {"portable marker", L"bleachbit.exe", "no_version64.dll", {{L"BleachBit.ini", "[Portable]\r\n"}}, false,
         "BleachBit Portable (64 bits)"},
        {"readme found in the folder", L"cpuz_x64.exe", "cpuz.dll",
         {{L"rog_cpuz_readme.txt", "Intro\r\nROG CPU-Z Readme file\r\n"}}, false, "CPU-Z ROG Edition (64 bits)"},
        {"channel found below the folder", L"firefox.exe", "firefox.dll",
         {{L"defaults\\pref\\update-settings.ini", "[Settings]\r\nchannel=esr\r\n"}}, false, "Firefox (ESR)"},
        {"first line of a text file", L"Ventoy2Disk.exe", "Ventoy2Disk.dll", {{L"ventoy\\version", "1.0.99\r\n"}}, true,
         "1.0.99.0"},
        {"ini value", L"HiSuite.exe", "HiSuite.dll", {{L"runinfo.ini", "[version]\r\nversion=11.0.0.550\r\n"}}, true,
         "11.0.0.550"},
        // Each in a folder of its own: the subfolders and the descriptor speak for every
        // program beside them. The version folder's last part is not part of the answer.
        {"version named by a subfolder", L"chrome\\chrome.exe", "chrome.dll",
         {{L"chrome\\120.0.6099.71\\chrome.dll", "x"}, {L"chrome\\99.0.1.2\\chrome.dll", "x"}}, true,
         "120.0.6099.0"},
        {"AIR descriptor", L"air\\AirApp.exe", "no_version64.dll",
         {{L"air\\META-INF\\AIR\\application.xml",
           "<application>\r\n  <name>Air App</name>\r\n  <versionNumber>3.2.1</versionNumber>\r\n</application>\r\n"}},
         true, "3.2.1.0"},
        {"AIR descriptor's name", L"air\\AirApp.exe", "no_version64.dll", {}, false, "Air App (64 bits)"},
        {"sibling library", L"Tweaker.exe", "YamiTweaker.dll", {}, true, "9.8.7.6"},
    };
    return programs;
}

void LayOutSiblingPrograms(const std::wstring& folder) {
    for (const SiblingProgram& p : SiblingPrograms()) {
        identtest::CopyFixtureWide(p.fixture, folder + p.file);
        for (const auto& [name, text] : p.beside) identtest::WriteTextWide(folder + name, text);
    }
    identtest::CopyFixtureWide("MPCL.dll", folder + L"MPCL.dll");
}

// Each program's answer, and what the update check sends for the last.
std::vector<std::string> IdentifySiblingPrograms(const std::wstring& folder, TCheckIdentity& check) {
    std::vector<std::string> answers;
    for (const SiblingProgram& p : SiblingPrograms()) {
        std::string answer;
        if (p.version) {
            GetFileVersionText(folder + p.file, "", "", answer, false);
        } else {
            TDisplayedFileInfo info;
            GetDisplayedFileInfo(folder + p.file, info);
            answer = info.ProductName;
        }
        answers.push_back(answer);
    }
    check = GetCheckIdentity(folder + SiblingPrograms().back().file);
    return answers;
}

// A volume without short names while it lives.
struct NoShortNames {
    NoShortNames() : real(framework::ShortPathApi()) {
        framework::ShortPathApi().GetShortPathNameW = &testsupport::LongNameBack;
    }
    ~NoShortNames() { framework::ShortPathApi() = real; }
    const framework::TShortPathApi real;
};

TEST(DisplayedInfo, RowsReadingSiblingFilesAnswerAlikeInEveryFolder) {
    testsupport::TempDir dir;
    const std::wstring base = framework::AnsiToWide(dir.Path());
    const std::wstring ascii = base + L"Programs\\";
    LayOutSiblingPrograms(ascii);
    TCheckIdentity expectedCheck;
    const std::vector<std::string> expected = IdentifySiblingPrograms(ascii, expectedCheck);
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(expected[i], SiblingPrograms()[i].answer);
    EXPECT_EQ(expectedCheck.VersionText, "9.8.7.6");

    // A folder whose every file lies past MAX_PATH: MPCL.dll, the shortest name, 261 characters.
    std::wstring deep = base;
    while (deep.size() + 100 < 253) deep += std::wstring(99, L'd') + L"\\";
    deep += std::wstring(253 - deep.size() - 1, L'e') + L"\\";
    ASSERT_EQ((deep + L"MPCL.dll").size(), 261u);

    struct Row {
        const char* what;
        std::wstring folder;
        bool shortNames;
    };
    const Row rows[] = {
        {"Cyrillic", base + L"\u041f\u0440\u043e\u0433\u0440\u0430\u043c\u043c\u044b\\", false},
        {"Greek", base + L"\u03a0\u03c1\u03bf\u03b3\u03c1\u03ac\u03bc\u03bc\u03b1\u03c4\u03b1\\", false},
        {"Japanese", base + L"\u30d7\u30ed\u30b0\u30e9\u30e0\\", false},
        {"past MAX_PATH", deep, true},
    };
    for (const Row& row : rows) {
        LayOutSiblingPrograms(row.folder);
        TCheckIdentity check;
        std::vector<std::string> got;
        {
            std::unique_ptr<NoShortNames> volume;
            if (!row.shortNames) volume = std::make_unique<NoShortNames>();
            got = IdentifySiblingPrograms(row.folder, check);
        }
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ(got[i], expected[i]) << row.what << ", " << SiblingPrograms()[i].row;
        EXPECT_EQ(check.ProductName, expectedCheck.ProductName) << row.what;
        EXPECT_EQ(check.CompanyName, expectedCheck.CompanyName) << row.what;
        EXPECT_EQ(check.VersionText, expectedCheck.VersionText) << row.what;
        identtest::RemoveTreeWide(row.folder);
    }
    identtest::RemoveTreeWide(base + std::wstring(99, L'd'));
}

}  // namespace
