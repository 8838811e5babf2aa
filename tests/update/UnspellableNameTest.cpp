// A program whose file name the ANSI code page cannot spell, and whose version resource names
// no product: the answer is the same on a volume with 8.3 short names and on one without,
// and a generated short name never stands in for the program's name.
#include <windows.h>
#include <gtest/gtest.h>

#include <string>

#include "IdentTestUtil.h"
#include "framework/SysUtils.h"
#include "support/NoShortNames.h"
#include "support/TempDir.h"
#include "update/PlimFct.h"

namespace {

using identtest::Fixture;

// The program's product and publisher, alike on a volume with 8.3 short names and on one
// without.
void ExpectOnEveryVolume(const std::wstring& Path, const char* Product, const char* Company) {
    const std::string shown = framework::PathForAnsiApi(Path);
    for (const bool shortNames : {true, false}) {
        const framework::TShortPathApi real = framework::ShortPathApi();
        if (!shortNames) framework::ShortPathApi().GetShortPathNameW = &testsupport::LongNameBack;
        TDisplayedFileInfo info;
        GetDisplayedFileInfo(Path, info);
        framework::ShortPathApi() = real;
        EXPECT_EQ(info.ProductName, Product) << shown << (shortNames ? " (short names)" : " (none)");
        EXPECT_EQ(info.CompanyName, Company) << shown << (shortNames ? " (short names)" : " (none)");
    }
}

TEST(UnspellableName, SameAnswerWithAndWithoutShortNames) {
    testsupport::TempDir dir;
    struct Case {
        const char* fixture;
        const wchar_t* name;
        const char* product;
        const char* company;
    };
    // no_version64: no resource at all; qq: a publisher, but a product name the clean-up clears.
    const Case cases[] = {
        {"no_version64.dll", L"\u0411\u043b\u043e\u043a\u043d\u043e\u0442.exe", "", ""},
        {"no_version64.dll", L"\u30e1\u30e2\u5e33.exe", "", ""},
        {"no_version64.dll", L"\u03a3\u03b7\u03bc\u03b5\u03b9\u03c9\u03bc\u03b1\u03c4\u03ac\u03c1\u03b9\u03bf.exe", "", ""},
        {"qq.dll", L"\u0411\u043b\u043e\u043a\u043d\u043e\u0442 2.exe", "", "Real Co"},
        // Names the code page spells are the program's name, as ever.
        {"no_version64.dll", L"Caf\u00e9.exe", "Caf\xe9 (64 bits)", ""},
        {"qq.dll", L"Caf\u00e9 2.exe", "Caf\xe9 2", "Real Co"},
    };
    const std::wstring folder = framework::AnsiToWide(dir.Path());
    for (const Case& c : cases) {
        const std::wstring path = folder + c.name;
        ASSERT_TRUE(CopyFileW(framework::AnsiToWide(Fixture(c.fixture)).c_str(), path.c_str(), FALSE));
        ExpectOnEveryVolume(path, c.product, c.company);
    }
}

// A product row that names the program by its folder: the folder's long name when the code
// page spells it, else the row's own answer; never the folder's generated short name.
TEST(UnspellableName, FolderNamingRowSameWithAndWithoutShortNames) {
    testsupport::TempDir dir;
    struct Case {
        const wchar_t* folder;
        const char* product;
    };
    const Case cases[] = {
        {L"SSD Fresh", "SSD Fresh (64 bits)"},
        {L"Caf\u00e9 Pro", "Caf\xe9 Pro (64 bits)"},
        {L"\u0418\u0433\u0440\u0430", "AbLauncher (64 bits)"},
        {L"\u30b2\u30fc\u30e0", "AbLauncher (64 bits)"},
    };
    const std::wstring base = framework::AnsiToWide(dir.Path());
    for (const Case& c : cases) {
        const std::wstring path = base + c.folder + L"\\AbLauncher.exe";
        identtest::CopyFixtureWide("AbLauncher.dll", path);
        ExpectOnEveryVolume(path, c.product, "Abelssoft");
        identtest::RemoveTreeWide(base + c.folder);
    }
}

}  // namespace
