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
        const std::string shown = framework::PathForAnsiApi(path);
        for (const bool shortNames : {true, false}) {
            const framework::TShortPathApi real = framework::ShortPathApi();
            if (!shortNames) framework::ShortPathApi().GetShortPathNameW = &testsupport::LongNameBack;
            TDisplayedFileInfo info;
            GetDisplayedFileInfo(path, info);
            framework::ShortPathApi() = real;
            EXPECT_EQ(info.ProductName, c.product) << shown << (shortNames ? " (short names)" : " (none)");
            EXPECT_EQ(info.CompanyName, c.company) << shown << (shortNames ? " (short names)" : " (none)");
        }
    }
}

}  // namespace
