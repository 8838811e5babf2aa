// Version resources whose length words claim more than the file holds, read through every
// reader of version strings with guard bytes behind every block: each gives an empty or
// partial answer (only strings the file holds) and nothing is written past a block.
#include <windows.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "GuardedHeap.h"
#include "IdentTestUtil.h"
#include "components/KitFileVersionInfo.h"
#include "framework/StringList.h"
#include "framework/SysUtils.h"
#include "net/InetUtils.h"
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

}  // namespace
