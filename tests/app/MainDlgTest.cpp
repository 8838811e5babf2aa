/*
 * Drives the main battery window through a fake battery driver. The tests check the captions,
 * icons, rate averages, log lines and "No battery" handling that refreshes produce, then the
 * portable settings cycle between the company registry key and settings.ini beside the executable.
 * Every fixture test starts without the key or settings.ini and ends without the data folder, so
 * each window sees a first start. Windows made through Activated have their timer off, so only
 * explicit RefreshBattery or TmrTimer calls refresh them. Some tests start this executable again,
 * filtered to a child test and flagged by an environment variable, to act as a second instance or
 * a second copy.
 */
#include "app/MainDlg.h"

#include <windows.h>
#include <tlhelp32.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>

#include "FakeBatteryDriver.h"
#include "LogMessages.h"
#include "MessageBoxCloser.h"
#include "TextFit.h"
#include "app/BatFct.h"
#include "app/SettingsDlg.h"
#include "foundation/JoryUtils.h"
#include "framework/Registry.h"
#include "framework/StringList.h"
#include "framework/SysUtils.h"
#include "support/Pump.h"
#include "support/RunTestProgram.h"
#include "support/TempDir.h"
#include "update/CheckIdentity.h"
#include "update/PlimLite.h"

namespace {

using namespace framework;
using testsupport::CountOf;
using testsupport::MessageOf;
using testsupport::Messages;
using testsupport::FakeBattery;
using testsupport::FakeBatteryDriver;
using testsupport::FullBattery;

// The uninstall entry MarkInstalled writes. TearDown deletes it, so only the test that writes it
// sees the program as installed.
constexpr const char* kUninstallKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VoltAtlasMainDlgTest";

// Ends in a path delimiter, so file names such as "settings.ini" are appended directly.
std::string ExeFolder() { return IncludeTrailingPathDelimiter(ExtractFileDir(GetModuleFileNameText())); }

// The executable the company key names for the product.
std::string ReadCompanyValueForTest() {
    // Zeroed, with one byte kept spare, so the text is always terminated. Any failure, a missing
    // key included, returns the empty string that the cleanup tests expect.
    char value[MAX_PATH * 2] = {};
    DWORD size = sizeof value - 1;
    if (RegGetValueA(HKEY_CURRENT_USER, "SOFTWARE\\Quillmark", "VoltAtlas", RRF_RT_REG_SZ, nullptr, value,
                     &size) != ERROR_SUCCESS)
        return {};
    return value;
}

class MainDlgTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Both settings stores are cleared, so nothing from an earlier test changes what the next
        // window imports.
        DeleteTree(HKEY_CURRENT_USER, "SOFTWARE\\Quillmark");
        DeleteFileA((ExeFolder() + "settings.ini").c_str());
    }
    void TearDown() override {
        // The window goes first, so the driver's open-handle count covers everything the window
        // opened; a handle left open is reported against the test that left it.
        dlg.reset();
        EXPECT_EQ(driver.OpenHandles(), 0);
        DeleteTree(HKEY_CURRENT_USER, "SOFTWARE\\Quillmark");
        DeleteTree(HKEY_CURRENT_USER, kUninstallKey);
        DeleteFileA((ExeFolder() + "settings.ini").c_str());
        // The log and link files are deleted first, because RemoveDirectoryA removes only an empty
        // folder.
        RemoveDataFolder();
    }

    static void DeleteTree(HKEY root, const char* key) { RegDeleteTreeA(root, key); }
    static void RemoveDataFolder() {
        const std::string folder = GetDataFolder(GetModuleFileNameText(), kTitle);
        DeleteFileA((folder + "VoltAtlas.log").c_str());
        DeleteFileA((folder + "voltatlas.ini").c_str());  // the downloaded link file
        RemoveDirectoryA(folder.c_str());
    }

    // A main window as the program makes it, activated; the timer is left to the test.
    TMainDlg& Activated(std::vector<std::string> params = {}) {
        dlg = std::make_unique<TMainDlg>(nullptr, std::move(params));
        // The timer is turned off before activation, so no tick refreshes between the test's own
        // calls.
        dlg->Tmr->SetEnabled(false);
        dlg->AppEvtActivate(dlg.get());
        // The activation's network tasks end first, so their log lines come before the test's.
        const std::string linkFile = GetDataFolder(GetModuleFileNameText(), kTitle) + "voltatlas.ini";
        // Waits up to 15 seconds for the update component to finish and the link file to appear. A
        // timeout fails the expectation but still returns the window.
        EXPECT_TRUE(testsupport::PumpUntil([&] { return !dlg->Lite->Busy() && FileExists(linkFile); }, 15000));
        return *dlg;
    }

    TMainDlg& RefreshedWith(const FakeBattery& battery) {
        // Set before the window is made, so its activation enumerates this one battery.
        driver.batteries = {battery};
        TMainDlg& d = Activated();
        d.RefreshBattery();
        return d;
    }

    static void MarkInstalled() {
        HKEY key;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kUninstallKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &key, nullptr),
                  ERROR_SUCCESS);
        const char name[] = "Quillmark VoltAtlas 1.0.0.1";
        // sizeof name counts the terminating zero that REG_SZ data includes.
        RegSetValueExA(key, "DisplayName", 0, REG_SZ, reinterpret_cast<const BYTE*>(name), sizeof name);
        RegCloseKey(key);
    }

    FakeBatteryDriver driver;
    std::unique_ptr<TMainDlg> dlg;
};

FakeBattery Battery(std::function<void(FakeBattery&)> change) {
    // Every table row starts from the same full battery and changes only what it tests.
    FakeBattery b = FullBattery("\\\\?\\battery#1");
    change(b);
    return b;
}

// Also sets the "LION" chemistry and 321 cycles, which other rows read back as "Lithium Ion" and
// "321 cycles".
void SetCapacities(FakeBattery& b, uint32_t full, uint32_t design) {
    TBatInformation info{};
    std::memcpy(info.Chemistry, "LION", 4);
    info.FullChargedCapacity = full;
    info.DesignedCapacity = design;
    info.CycleCount = 321;
    b.SetInformation(info);
}

TEST_F(MainDlgTest, ChargeAndHealthFollowTheCapacities) {
    // Health is full over design, truncated: 50000/55000 is 90.9, shown as "90%". 60500/55000
    // shows "110%", and a design of 0 shows "N/A". Charge is capacity over full: 25000/50000 shows
    // "50%". With full at 0 the design is used, so 10000/40000 shows "25%". The icon is 0 at 80%
    // and 100%, 1 at 50% and 16%, and 2 at 15% and 0%.
    const struct {
        uint32_t full, design, capacity;
        const char *health, *charge;
        int icon;
    } cases[] = {
        {50000, 55000, 25000, "90%", "50%", 1}, {50000, 55000, 40000, "90%", "80%", 0},
        {50000, 55000, 7500, "90%", "15%", 2},  {50000, 55000, 8000, "90%", "16%", 1},
        {0, 40000, 10000, "0%", "25%", 1},      {60500, 55000, 60500, "110%", "100%", 0},
        {0, 0, 5000, "N/A", "0%", 2},
    };
    for (const auto& c : cases) {
        // Each row makes a fresh window; assigning to dlg destroys the previous one.
        TMainDlg& d = RefreshedWith(Battery([&](FakeBattery& b) {
            SetCapacities(b, c.full, c.design);
            b.status.Capacity = c.capacity;
        }));
        EXPECT_EQ(d.health_btn->Caption(), c.health) << c.full << "/" << c.design;
        EXPECT_EQ(d.status_btn->Caption(), c.charge) << c.capacity;
        EXPECT_EQ(d.status_btn->ImageIndex(), c.icon) << c.capacity;
    }
}

TEST_F(MainDlgTest, TheChargeHintListsTheThreeCapacities) {
    TMainDlg& d = RefreshedWith(Battery([](FakeBattery& b) {
        SetCapacities(b, 50000, 55000);
        b.status.Capacity = 25000;
    }));
    // The three lines are joined by "\n\r", in that order.
    EXPECT_EQ(d.status_btn->Hint(),
              "Current Capacity : 25000 mWh\n\rFull Capacity : 50000 mWh\n\rFactory Capacity : 55000 mWh");
}

TEST_F(MainDlgTest, PowerAndRateCaptionsAndIcons) {
    // As the rows show, bit 1 gives "on line", otherwise "on battery"; bit 4 adds "(charging)" and
    // bit 2 adds "(discharging)". State 7 shows both. The power icon is 7 on line and 6 on
    // battery. The rate icon is 12 for a positive rate, 11 for a negative one and 13 for zero. The
    // rate caption shows the magnitude.
    const struct {
        uint32_t state;
        int32_t rate;
        const char *power, *rateText;
        int powerIcon, rateIcon;
    } cases[] = {
        {1 | 4, 5000, "Power on line (charging)", "5000 mW", 7, 12},
        {2, -9500, "Power on battery (discharging)", "9500 mW", 6, 11},
        {7, 0, "Power on line (charging) (discharging)", "0 mW", 7, 13},
        {1, 0, "Power on line", "0 mW", 7, 13},
        {0, -100, "Power on battery", "100 mW", 6, 11},
    };
    for (const auto& c : cases) {
        TMainDlg& d = RefreshedWith(Battery([&](FakeBattery& b) {
            b.status.PowerState = c.state;
            b.status.Rate = c.rate;
        }));
        EXPECT_EQ(d.power_btn->Caption(), c.power);
        EXPECT_EQ(d.power_btn->ImageIndex(), c.powerIcon) << c.power;
        EXPECT_EQ(d.rate_btn->Caption(), c.rateText);
        EXPECT_EQ(d.rate_btn->ImageIndex(), c.rateIcon) << c.rate;
        // FullBattery's capacities keep every row present, state 0 included.
        EXPECT_FALSE(d.Removed);
    }
}

TEST_F(MainDlgTest, AnEmptyBayShowsNotAvailableAndCountsAsRemoved) {
    // Two kinds of empty bay: the tag query fails, giving an all-zero record, or every capacity,
    // state and rate is zero.
    for (int variant = 0; variant < 2; ++variant) {
        TMainDlg& d = RefreshedWith(Battery([&](FakeBattery& b) {
            if (variant == 0) {
                b.tagFails = true;  // the driver answers nothing: an all-zero record
            } else {
                SetCapacities(b, 0, 0);  // no capacities, no power state, no rate
                b.status = {0, 0, 0, 0};
            }
        }));
        // Only variant 0 clears the identity texts; variant 1 keeps FullBattery's strings, so only
        // the shared checks apply to it.
        if (variant == 0) {
            for (auto* btn : {d.manuf_btn.get(), d.manufsn_btn.get(), d.manufdate_btn.get(),
                              d.chemistry_btn.get(), d.temp_btn.get(), d.cycle_btn.get(), d.volt_btn.get(),
                              d.health_btn.get(), d.time_btn.get()})
                EXPECT_EQ(btn->Caption(), "N/A") << btn->Name();
        }
        EXPECT_EQ(d.status_btn->Caption(), "0%");
        EXPECT_EQ(d.status_btn->ImageIndex(), 2);
        EXPECT_EQ(d.rate_btn->Caption(), "0 mW");
        EXPECT_TRUE(d.Removed);
        EXPECT_EQ(d.power_btn->Caption(), "Power on line (removed)");
        EXPECT_EQ(d.power_btn->ImageIndex(), 7);
        // No rate sample is recorded while the bay is empty.
        EXPECT_EQ(d.RateHistory[0], 0u);
        // Details are logged only for a present battery.
        EXPECT_EQ(CountOf(Messages(*d.Log), "Manufacturer : N/A"), 0) << "no details while removed";
    }
}

TEST_F(MainDlgTest, IdentityAndMeasurementTexts) {
    struct Case {
        std::function<void(FakeBattery&)> change;
        std::function<std::string(TMainDlg&)> read;
        std::string want;
    };
    auto volt = [](TMainDlg& d) { return d.volt_btn->Caption(); };
    auto temp = [](TMainDlg& d) { return d.temp_btn->Caption(); };
    auto date = [](TMainDlg& d) { return d.manufdate_btn->Caption(); };
    auto manuf = [](TMainDlg& d) { return d.manuf_btn->Caption(); };
    auto serial = [](TMainDlg& d) { return d.manufsn_btn->Caption(); };
    auto chem = [](TMainDlg& d) { return d.chemistry_btn->Caption(); };
    auto cycles = [](TMainDlg& d) { return d.cycle_btn->Caption(); };
    // Copies up to four characters with no terminator. "" copies nothing and leaves the zeroed
    // field.
    auto chemistry = [](const char* code) {
        return [code](FakeBattery& b) {
            TBatInformation info{};
            std::memcpy(info.Chemistry, code, strnlen(code, 4));
            b.SetInformation(info);
        };
    };
    // Voltage 11100 shows "11.10 V". A temperature of 2982 shows 25 and 2731 shows 0, so tenths
    // above 2731 are shown truncated, and 0 shows "N/A". A blank manufacturer shows "N/A", but
    // other text keeps its spaces. chemistry("") also shows no cycles, because it replaces the
    // whole record and CycleCount becomes 0.
    const Case table[] = {
        {[](FakeBattery& b) { b.status.Voltage = 0; }, volt, "N/A"},
        {[](FakeBattery& b) { b.status.Voltage = 11100; }, volt, "11.10 V"},
        {[](FakeBattery& b) { b.SetValue(BatteryTemperature, 2982); }, temp, "25 \xB0" "C"},
        {[](FakeBattery& b) { b.SetValue(BatteryTemperature, 0); }, temp, "N/A"},
        {[](FakeBattery& b) { b.SetValue(BatteryTemperature, 2731); }, temp, "0 \xB0" "C"},
        {[](FakeBattery& b) { b.SetDate(15, 3, 2021); }, date, "15 / 3 / 2021"},
        {[](FakeBattery& b) { b.SetDate(0, 0, 0); }, date, "N/A"},
        {[](FakeBattery& b) { b.SetText(BatteryManufactureName, L"  "); }, manuf, "N/A"},
        {[](FakeBattery& b) { b.SetText(BatteryManufactureName, L" Cells "); }, manuf, " Cells "},
        {[](FakeBattery& b) { b.levels.erase(BatterySerialNumber); }, serial, "N/A"},
        {chemistry("lion"), chem, "Lithium Ion"},
        {chemistry("LIP"), chem, "Lithium Polymer"},
        {chemistry("XYZ"), chem, "XYZ"},
        {chemistry(""), chem, "N/A"},
        {chemistry(""), cycles, "N/A"},
        {[](FakeBattery&) {}, cycles, "321 cycles"},
    };
    for (const auto& c : table) {
        TMainDlg& d = RefreshedWith(Battery(c.change));
        EXPECT_EQ(c.read(d), c.want);
    }
}

TEST(MainDlgChemistry, NamesByCodeIgnoringCase) {
    const std::pair<const char*, const char*> cases[] = {
        {"PbAc", "Lead Acid"},       {"LION", "Lithium Ion"},          {"li-i", "Lithium Ion"},
        {"NICD", "Nickel Cadmium"},  {"NiMH", "Nickel Metal Hydride"}, {"nizn", "Nickel Zinc"},
        {"RAM", "Rechargeable Alkaline-Manganese"},                    {"lipo", "Lithium Polymer"},
        {"PLI", "Lithium Polymer"},  {"LIP", "Lithium Polymer"},       {"XYZ", "XYZ"},
        {"", "N/A"},                 {"  ", "N/A"},
    };
    // A static lookup that ignores case. Several codes share one name, an unknown code is echoed
    // back, and empty or blank codes give "N/A".
    for (const auto& [code, name] : cases) EXPECT_EQ(TMainDlg::ChemistryName(code), name) << code;
}

TEST_F(MainDlgTest, EightDischargeSamplesGiveTheAverageAndTimeLeft) {
    driver.batteries = {Battery([](FakeBattery& b) {
        // Discharging at 12000 mW with 30000 mWh left.
        b.status = {2, 30000, 11100, -12000};
    })};
    TMainDlg& d = Activated();
    for (int i = 1; i <= 8; ++i) {
        d.RefreshBattery();
        // Before the history holds eight samples, the average stays 0 and the time "N/A". After
        // the eighth, 30000/12000 = 2.5 hours, shown as "2h30mins".
        if (i < 8) {
            EXPECT_EQ(d.time_btn->Caption(), "N/A") << i;
            EXPECT_EQ(d.AvgRate, 0u) << i;
        }
    }
    EXPECT_EQ(d.AvgRate, 12000u);
    EXPECT_EQ(d.time_btn->Caption(), "2h30mins");

    // Charging adds no sample and keeps the last discharge estimate.
    driver.batteries[0].status = {5, 30000, 11100, 5000};
    d.RefreshBattery();
    EXPECT_EQ(d.RateHistory[0], 12000u);
    EXPECT_EQ(d.time_btn->Caption(), "2h30mins");
}

TEST_F(MainDlgTest, RateSamplesShiftNewestFirstAndAverageUnsigned) {
    TMainDlg& d = Activated();
    // Seven discharge samples, stored as magnitudes; seven is still one short of an average.
    for (int32_t r : {-1000, -2000, -3000, -4000, -5000, -6000, -7000}) d.AddRateSample(r);
    EXPECT_EQ(d.AvgRate, 0u) << "fewer than eight samples";
    // A rate of 0 and a positive rate add no samples.
    d.AddRateSample(0);
    d.AddRateSample(4000);
    EXPECT_EQ(d.RateHistory[0], 7000u) << "only discharge counts";
    // The eighth sample fills the history: newest first at index 0 (8001), oldest at index 7
    // (1000).
    d.AddRateSample(-8001);
    EXPECT_EQ(d.RateHistory[0], 8001u);
    EXPECT_EQ(d.RateHistory[7], 1000u);
    // The sum 36001 shifted right by 3 gives 4500, with the remainder dropped.
    EXPECT_EQ(d.AvgRate, (1000u + 2000 + 3000 + 4000 + 5000 + 6000 + 7000 + 8001) >> 3);
    // INT32_MIN's magnitude does not fit an int32 but is stored as the unsigned 0x80000000.
    d.AddRateSample(INT32_MIN);
    EXPECT_EQ(d.RateHistory[0], 0x80000000u);
}

TEST_F(MainDlgTest, DetailsAreLoggedOnceAndAgainWhenTheBatteryReturns) {
    driver.batteries = {FullBattery("\\\\?\\battery#1")};
    TMainDlg& d = Activated();
    // The second refresh must not repeat the details.
    d.RefreshBattery();
    d.RefreshBattery();
    auto log = Messages(*d.Log);
    EXPECT_EQ(CountOf(log, "Manufacturer : Quillmark Cells"), 1);
    const auto first = std::find(log.begin(), log.end(), "Manufacturer : Quillmark Cells");
    ASSERT_NE(first, log.end());
    // The fifteen lines from the first manufacturer line, in the order Messages returns them.
    const std::vector<std::string> details(first, first + 15);
    EXPECT_EQ(details, (std::vector<std::string>{
                           "Manufacturer : Quillmark Cells", "Manufacturer S/N : SN 00042",
                           "Manufacturer Date : 17 / 6 / 2021", "Chemistry : Lithium Ion",
                           "Capacity : 41000", "Capacity Full : 51300", "Capacity Design : 57000",
                           "Capabilities Tag : 2147483648", "DefaultAlert (Low) : 2850",
                           "DefaultAlert (Very Low) : 570", "CriticalBias : 12",
                           "Estimated Time : 15540", "AtRate : -9500",
                           "Unique Identifier : QC600042", "Device Name : QC-6 Li-ion"}));

    FakeBattery back = driver.batteries[0];
    // A failing tag query makes the bay read empty. Restoring the battery logs the details once
    // more, for two in all.
    driver.batteries[0].tagFails = true;  // taken out
    d.RefreshBattery();
    EXPECT_TRUE(d.Removed);
    driver.batteries[0] = back;
    d.RefreshBattery();
    d.RefreshBattery();
    log = Messages(*d.Log);
    EXPECT_EQ(CountOf(log, "Manufacturer : Quillmark Cells"), 2);
}

TEST_F(MainDlgTest, EveryChangeOfThePowerCaptionIsLogged) {
    driver.batteries = {FullBattery("\\\\?\\battery#1")};
    TMainDlg& d = Activated();
    // Captions are logged only when they change: 2, 5, 1 and 2 give four lines, and the repeated 2
    // and 5 add none.
    const uint32_t states[] = {2, 2, 5, 5, 1, 2};
    for (uint32_t s : states) {
        driver.batteries[0].status.PowerState = s;
        d.RefreshBattery();
    }
    std::vector<std::string> power;
    for (const auto& m : Messages(*d.Log))
        if (m.rfind("Power on", 0) == 0) power.push_back(m);
    EXPECT_EQ(power, (std::vector<std::string>{"Power on battery (discharging)", "Power on line (charging)",
                                               "Power on line", "Power on battery (discharging)"}));
}

TEST_F(MainDlgTest, NoBatteryStopsTheTimerWithOneMessage) {
    // Answers each box and records its text, so a modal box never blocks the test.
    testsupport::MessageBoxCloser boxes;
    TMainDlg& d = Activated();
    d.Tmr->SetEnabled(true);
    d.status_btn->SetHint("old");
    // The driver holds no battery here.
    d.TmrTimer(d.Tmr.get());
    EXPECT_FALSE(d.Tmr->Enabled());
    EXPECT_EQ(boxes.texts, std::vector<std::string>{"No battery"});
    EXPECT_EQ(d.status_btn->Hint(), "");
    const auto log = Messages(*d.Log);
    EXPECT_EQ(CountOf(log, "No battery"), 1);
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& m) {
                  return m.find("batteries found") != std::string::npos;
              }),
              0);
}

TEST_F(MainDlgTest, AQueryThatRaisesShowsNoBatteryAtMostOnceAndTouchesNothing) {
    testsupport::MessageBoxCloser boxes;
    driver.batteries = {FullBattery("\\\\?\\battery#1")};
    TMainDlg& d = Activated();
    d.RefreshBattery();
    const std::string caption = d.manuf_btn->Caption();
    // Taken before the failing query; neither may change while the query throws.
    const int lines = d.Log->Lines->Count();
    driver.batteries[0].tagThrows = true;
    // Would show if the failing refresh reached the captions.
    driver.batteries[0].SetText(BatteryManufactureName, L"Other");
    d.RefreshBattery();
    d.RefreshBattery();
    EXPECT_EQ(boxes.texts, std::vector<std::string>{"No battery"});
    EXPECT_EQ(d.manuf_btn->Caption(), caption);
    EXPECT_EQ(d.Log->Lines->Count(), lines);
    EXPECT_FALSE(d.ShowNoBatteryOnce);
}

// The refresh timer keeps ticking inside the "No battery" box's modal loop: such a tick must
// not open a second box. The boxes are answered here, after one tick of the window's own
// timer handler has run inside the first box.
namespace nested {
// The timer callback takes no context, so its state lives at namespace level and the test resets
// it before use.
TMainDlg* dlg = nullptr;
bool ticked = false;
std::vector<HWND> answered;
std::vector<std::string> texts;

// Collects visible dialog-class windows of this thread that have not been answered yet.
BOOL CALLBACK CollectBox(HWND wnd, LPARAM param) {
    char cls[32] = {};
    GetClassNameA(wnd, cls, sizeof cls);
    if (lstrcmpA(cls, "#32770") == 0 && IsWindowVisible(wnd) &&
        std::find(answered.begin(), answered.end(), wnd) == answered.end())
        reinterpret_cast<std::vector<HWND>*>(param)->push_back(wnd);
    return TRUE;
}

void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) {
    std::vector<HWND> boxes;
    EnumThreadWindows(GetCurrentThreadId(), CollectBox, reinterpret_cast<LPARAM>(&boxes));
    if (boxes.empty()) return;
    // The first tick that finds a box runs the window's timer handler inside that box's modal
    // loop, which is the case under test. It returns so the box is not answered in the same tick.
    if (!ticked) {
        ticked = true;
        dlg->TmrTimer(dlg->Tmr.get());  // as the window's timer would, from the box's loop
        return;
    }
    // Later ticks answer every new box, so a second box would appear as a second text.
    for (HWND box : boxes) {
        char text[256] = {};
        GetDlgItemTextA(box, 0xFFFF, text, sizeof text);
        texts.push_back(text);
        answered.push_back(box);
        // Posted rather than sent, so the box closes in its own loop after the callback returns.
        PostMessageA(box, WM_COMMAND, IDOK, 0);
    }
}
}  // namespace nested

TEST_F(MainDlgTest, ATickInsideTheNoBatteryBoxOpensNoSecondOne) {
    driver.batteries = {FullBattery("\\\\?\\battery#1")};
    TMainDlg& d = Activated();
    driver.batteries[0].tagThrows = true;
    nested::dlg = &d;
    nested::ticked = false;
    nested::answered.clear();
    nested::texts.clear();
    // A thread timer without a window: its ticks run in any message loop of this thread, the box's
    // included.
    const UINT_PTR timer = SetTimer(nullptr, 0, 10, nested::Tick);
    // Blocks inside the "No battery" box until Tick answers it.
    d.RefreshBattery();
    // Killed at once, so no tick reaches a later test.
    KillTimer(nullptr, timer);
    EXPECT_TRUE(nested::ticked);
    EXPECT_EQ(nested::texts, std::vector<std::string>{"No battery"});
    EXPECT_FALSE(d.ShowNoBatteryOnce);
}

TEST_F(MainDlgTest, AnExceptionDuringATickIsLoggedAndTheTimerRuns) {
    driver.batteries = {FullBattery("\\\\?\\battery#1")};
    TMainDlg& d = Activated();
    d.Tmr->SetEnabled(true);
    driver.enumerateThrows = true;
    d.TmrTimer(d.Tmr.get());
    // Lines[0] holds the newest line, here an error entry.
    EXPECT_EQ(MessageOf((*d.Log->Lines)[0]), "Unhandled exception");
    EXPECT_EQ((*d.Log->Lines)[0].substr(0, 5), "Error");
    EXPECT_TRUE(d.Tmr->Enabled());
    // Turned off so the timer does not tick during later pumps.
    d.Tmr->SetEnabled(false);
}

// Started at logon while the user works elsewhere, the window may see its first tick before
// its first activation: that tick finds no enumerator and no log yet and must do nothing.
TEST_F(MainDlgTest, ATickBeforeTheFirstActivationDoesNothing) {
    driver.batteries = {FullBattery("\\\\?\\battery#1")};
    dlg = std::make_unique<TMainDlg>(nullptr, std::vector<std::string>{});
    ASSERT_TRUE(dlg->Tmr->Enabled()) << "the timer runs from the start";
    // No activation yet, so the caption stays empty and the timer keeps running.
    dlg->TmrTimer(dlg->Tmr.get());
    EXPECT_TRUE(dlg->Tmr->Enabled());
    EXPECT_EQ(dlg->manuf_btn->Caption(), "");
    dlg->Tmr->SetEnabled(false);

    dlg->AppEvtActivate(dlg.get());
    // After activation, a tick reads the battery.
    dlg->TmrTimer(dlg->Tmr.get());
    EXPECT_EQ(dlg->manuf_btn->Caption(), "Quillmark Cells") << "the ticks after the activation refresh";
}

// The threads of this process.
std::set<DWORD> ProcessThreads() {
    std::set<DWORD> ids;
    // The snapshot lists every process's threads; only this process's are kept.
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return ids;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) ids.insert(entry.th32ThreadID);
    CloseHandle(snapshot);
    return ids;
}

TEST_F(MainDlgTest, TheProgramFileIsIdentifiedByTheFirstCheckOnTheWindowsThread) {
    // The program's threads are the name look-up pool and the timer clock: making the window
    // starts none, and nothing identifies the program's file before the first check does.
    ClearCheckIdentities();
    // Counts how often the program's file has been identified. ClearCheckIdentities drops any kept
    // identity first, so the next check must compute it.
    const unsigned before = CheckIdentityComputations();
    const std::set<DWORD> threads = ProcessThreads();
    ASSERT_FALSE(threads.empty());
    dlg = std::make_unique<TMainDlg>(nullptr, std::vector<std::string>{});
    dlg->Tmr->SetEnabled(false);
    size_t started = 0;
    // Counts thread ids that did not exist before the window was made.
    for (DWORD id : ProcessThreads()) started += threads.count(id) ? 0 : 1;
    EXPECT_EQ(started, 0u) << "threads started while the window was made";
    // PumpUntil returning false means 500 ms passed with the count unchanged.
    EXPECT_FALSE(testsupport::PumpUntil([&] { return CheckIdentityComputations() != before; }, 500))
        << "the program's file was identified before any check";
    dlg.reset();
    Activated();
    EXPECT_EQ(CheckIdentityComputations(), before + 1) << "the first check identifies the file";
    dlg.reset();
    Activated();
    // The identity is kept across windows in one process, so a second window adds no computation.
    EXPECT_EQ(CheckIdentityComputations(), before + 1) << "a later check finds the identity kept";
}

TEST_F(MainDlgTest, FirstActivationLogsTheEnvironmentInOrder) {
    const struct {
        size_t batteries;
        std::vector<std::string> params;
        const char* found;
    } cases[] = {{0, {}, nullptr}, {1, {"/MINIMIZED"}, "1 batteries found"}, {2, {"-x"}, "2 batteries found"}};
    for (const auto& c : cases) {
        // Each row a first start: the row before was never closed, and its key would be kept.
        DeleteTree(HKEY_CURRENT_USER, "SOFTWARE\\Quillmark");
        driver.batteries.clear();
        for (size_t i = 0; i < c.batteries; ++i) driver.batteries.push_back(FullBattery("b" + std::to_string(i)));
        TMainDlg& d = Activated(c.params);
        // Saved so the file holds every line. The file stores the newest line first, so the loop
        // reverses it to oldest first.
        d.Log->Save();
        framework::TStringList file;
        ASSERT_TRUE(file.LoadFromFile(d.Log->FileName));
        std::vector<std::string> log;  // oldest first
        for (int i = file.Count() - 1; i >= 0; --i) log.push_back(MessageOf(file[i]));
        ASSERT_GE(log.size(), 8u);
        EXPECT_EQ(log[0], "Starting") << "the oldest line of the run";
        EXPECT_EQ(log[1], GetModuleFileNameText());
        EXPECT_EQ(log[2], d.Caption());
        EXPECT_EQ(d.Caption(), "VoltAtlas v1.0.0.1");
        EXPECT_EQ(log[3].rfind("Windows : ", 0), 0u) << log[3];
        EXPECT_EQ(log[4], "64Bits : Yes");
        EXPECT_EQ(log[5].rfind("Administrator : ", 0), 0u);
        EXPECT_EQ(log[6], "Portable : Yes");
        size_t next = 7;
        if (!c.params.empty()) {
            EXPECT_EQ(log[next++], c.params[0]);
        }
        EXPECT_EQ(log[next++].rfind("OpenSSL : ", 0), 0u);
        EXPECT_EQ(log[next++], "Enumerating batteries");
        if (c.found) {
            ASSERT_GT(log.size(), next);
            EXPECT_EQ(log[next++], c.found);
        }
        // The automatic update check comes last.
        ASSERT_GT(log.size(), next);
        EXPECT_EQ(log[next], "Self update check...");
        // After a start, the company value names this executable.
        EXPECT_EQ(ReadCompanyValueForTest(), GetModuleFileNameText());
        dlg.reset();
    }
}

TEST_F(MainDlgTest, OnlyTheExactMinimizedParameterHidesTheWindow) {
    // Only the exact lowercase "/minimized" hides the window; "/MINIMIZED" leaves it visible. Each
    // spelling is tried with the tray setting on and off.
    for (const char* param : {"/minimized", "/MINIMIZED"}) {
        for (bool trayOn : {true, false}) {
            WriteSetting("MinSysTray", trayOn ? "1" : "0");
            dlg = std::make_unique<TMainDlg>(nullptr, std::vector<std::string>{param});
            dlg->Tmr->SetEnabled(false);
            Application().SetMainForm(dlg.get());
            // The window becomes the main form and is shown. The pumps before and after activation
            // let the hide or minimize take effect.
            dlg->Show();
            testsupport::PumpFor(50);
            dlg->AppEvtActivate(dlg.get());
            testsupport::PumpFor(50);
            const bool exact = std::string(param) == "/minimized";
            EXPECT_EQ(dlg->tray->Active(), trayOn);
            if (!exact) {
                EXPECT_TRUE(IsWindowVisible(dlg->Handle())) << param;
            } else if (trayOn) {
                EXPECT_FALSE(IsWindowVisible(dlg->Handle())) << "in the notification area";
                EXPECT_FALSE(IsWindowVisible(Application().Handle())) << "no taskbar button";
            } else {
                // No tray icon to come back from: minimised to the taskbar instead.
                EXPECT_TRUE(IsIconic(Application().Handle()) || IsIconic(dlg->Handle()));
                EXPECT_TRUE(IsWindowVisible(Application().Handle()));
                // Restored so the next row starts from a normal window.
                Application().Restore();
            }
            // The tray icon is removed and the main form cleared before the window is destroyed;
            // the short pump lets the destroy messages pass.
            dlg->tray->SetActive(false);
            Application().SetMainForm(nullptr);
            dlg.reset();
            testsupport::PumpFor(20);
        }
    }
}

TEST_F(MainDlgTest, PortableImportsSettingsAndCleansUpOnClose) {
    const std::string ini = ExeFolder() + "settings.ini";
    // Imported into the key when the window is made.
    ASSERT_TRUE(WriteFileBytes(ini, "[Settings]\r\nMinSysTray=1\r\n"));
    TMainDlg& d = Activated();
    EXPECT_EQ(ReadSetting("MinSysTray"), "1") << "imported at creation";
    EXPECT_TRUE(d.tray->Active());
    d.tray->SetActive(false);
    // A change made after the import, which the close must write back to the file.
    WriteSetting("MinSysTray", "0");
    const std::string dataFolder = GetDataFolder(GetModuleFileNameText(), kTitle);
    ASSERT_TRUE(DirectoryExists(dataFolder));

    TCloseAction action = TCloseAction::caHide;
    // The full close: settings go to settings.ini, then the key, company value and data folder are
    // removed.
    d.FormClose(&d, action);
    EXPECT_FALSE(DirectoryExists(dataFolder));
    EXPECT_TRUE(FileExists(GetModuleFileNameText())) << "the executable's folder stays";
    std::string text;
    ASSERT_TRUE(ReadFileBytes(ini, text));
    EXPECT_NE(text.find("MinSysTray=0"), std::string::npos) << text;
    TRegistry reg;
    EXPECT_FALSE(reg.KeyExists("SOFTWARE\\Quillmark\\VoltAtlas")) << "removed after the export";
    dlg.reset();
    // Destroying the window saves the log one last time, and that save must not recreate the
    // folder.
    EXPECT_FALSE(DirectoryExists(dataFolder)) << "the final log save finds no folder";
}

TEST_F(MainDlgTest, AFailedExportKeepsTheSettingsKey) {
    TMainDlg& d = Activated();
    WriteSetting("MinSysTray", "0");
    const std::string ini = ExeFolder() + "settings.ini";
    ASSERT_TRUE(WriteFileBytes(ini, ""));
    // Share mode 0 keeps anyone else from opening the file, so the export fails and the key must
    // keep the change.
    HANDLE lock = CreateFileA(ini.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(lock, INVALID_HANDLE_VALUE);
    TCloseAction action = TCloseAction::caHide;
    d.FormClose(&d, action);
    CloseHandle(lock);
    TRegistry reg;
    EXPECT_TRUE(reg.KeyExists("SOFTWARE\\Quillmark\\VoltAtlas"));
}

// The user ticks "Minimize in system tray" and confirms; at the close settings.ini cannot be
// written (locked by a sync client, a full stick), so the key stays with the change. The next
// start, the file writable again, keeps the key's newer value over the file's, and its
// complete close writes it to the file.
TEST_F(MainDlgTest, AChangeKeptByAFailedCloseReachesTheFileAtTheNextClose) {
    const std::string ini = ExeFolder() + "settings.ini";
    ASSERT_TRUE(WriteFileBytes(ini, "[Settings]\r\nMinSysTray=0\r\n"));
    {
        TMainDlg& d = Activated();
        // The value stays in the key only, like a change confirmed in the settings dialog.
        ASSERT_TRUE(WriteBoolSetting("MinSysTray", true));  // what OK in the settings dialog stores
        HANDLE lock = CreateFileA(ini.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(lock, INVALID_HANDLE_VALUE);
        TCloseAction action = TCloseAction::caHide;
        d.FormClose(&d, action);
        CloseHandle(lock);
        dlg.reset();
    }
    // The failed export left the key with the newer value.
    ASSERT_EQ(ReadSetting("MinSysTray"), "1") << "the failed close kept the key";

    // The next start weighs the kept key against the older file, keeps the key and logs the choice
    // exactly once.
    TMainDlg& next = Activated();
    EXPECT_EQ(ReadSetting("MinSysTray"), "1") << "the file's older value does not undo the change";
    EXPECT_TRUE(next.tray->Active());
    const auto log = Messages(*next.Log);
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& m) {
                                return m.rfind("settings.ini: the registry's settings are newer", 0) == 0;
                            }),
              1);
    TCloseAction action = TCloseAction::caHide;
    next.FormClose(&next, action);
    std::string text;
    ASSERT_TRUE(ReadFileBytes(ini, text));
    // This close can write, so the file gets 1 and the key and company value go.
    EXPECT_EQ(text, "[Settings]\r\nMinSysTray=1\r\n");
    EXPECT_FALSE(TRegistry().KeyExists("SOFTWARE\\Quillmark\\VoltAtlas")) << "a complete close";
    EXPECT_EQ(ReadCompanyValueForTest(), "");
}

// A second copy started from the same folder while the first runs (hidden in the tray) reads
// settings.ini too: the first's confirmed change must survive it and reach the file.
TEST_F(MainDlgTest, ASecondCopyStartedWhileTheFirstRunsUndoesNoChange) {
    const std::string ini = ExeFolder() + "settings.ini";
    ASSERT_TRUE(WriteFileBytes(ini, "[Settings]\r\nMinSysTray=0\r\n"));
    TMainDlg& first = Activated();
    ASSERT_TRUE(WriteBoolSetting("MinSysTray", true));
    // Made, not activated, while the first runs; making it alone must not import the file over the
    // first's change.
    auto second = std::make_unique<TMainDlg>(nullptr, std::vector<std::string>{});
    second->Tmr->SetEnabled(false);
    EXPECT_EQ(ReadSetting("MinSysTray"), "1") << "the second start imported the file over the change";
    second.reset();
    TCloseAction action = TCloseAction::caHide;
    first.FormClose(&first, action);
    std::string text;
    ASSERT_TRUE(ReadFileBytes(ini, text));
    EXPECT_EQ(text, "[Settings]\r\nMinSysTray=1\r\n");
}

// A run ended without its close (a crash, End task, a power cut) keeps the key for this
// executable; the stick then goes to another computer, where settings.ini changes. Back
// here the start weighs the key against the file: a key unchanged since its import gives
// way to the file; when both changed, the later change wins, and the log names what the
// other side loses.
TEST_F(MainDlgTest, AKeptKeyAndAChangedFileTheLaterChangeWins) {
    const std::string ini = ExeFolder() + "settings.ini";
    const std::string original = "[Settings]\r\nMinSysTray=0\r\nNote=original\r\n";
    const struct {
        const char* row;
        bool keyChanged;           // the user ticked the tray box here before the run ended
        const char* rewrite;       // the file as the other computer left it
        int fileHoursAfterKey;     // its last-write time against the key's change
        const char* kept;          // the file after the next start and its complete close
        const char* named;         // in an Info line: what the losing side holds; empty: none
    } rows[] = {
        {"key untouched, the file changed elsewhere", false, "[Settings]\r\nMinSysTray=1\r\nNote=edited\r\n", 1,
         "[Settings]\r\nMinSysTray=1\r\nNote=edited\r\n", ""},
        {"both changed, the file later", true, "[Settings]\r\nMinSysTray=0\r\nNote=edited\r\n", 1,
         "[Settings]\r\nMinSysTray=0\r\nNote=edited\r\n",
         "the file's later change wins; this computer's values are dropped: MinSysTray=1, Note=original"},
        {"both changed, the key later", true, "[Settings]\r\nMinSysTray=0\r\nNote=edited\r\n", -1,
         "[Settings]\r\nMinSysTray=1\r\nNote=original\r\n",
         "this computer's later change wins; the file's values are replaced at the close: MinSysTray=0, Note=edited"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.row);
        ASSERT_TRUE(WriteFileBytes(ini, original));
        Activated();
        if (row.keyChanged) {
            ASSERT_TRUE(WriteBoolSetting("MinSysTray", true));
        }
        // Released without FormClose, as a crash would end it, so the key and company value stay.
        dlg.reset();  // no close
        ASSERT_EQ(ReadCompanyValueForTest(), GetModuleFileNameText()) << "the key is kept for this executable";

        ASSERT_TRUE(WriteFileBytes(ini, row.rewrite));
        {
            FILETIME now;
            GetSystemTimeAsFileTime(&now);
            ULARGE_INTEGER t{{now.dwLowDateTime, now.dwHighDateTime}};
            // FILETIME counts 100 ns units, so one hour is 3600 × 10,000,000 ticks. For -1 the
            // negative product wraps in the unsigned QuadPart and subtracts the hour.
            t.QuadPart += static_cast<int64_t>(row.fileHoursAfterKey) * 3600 * 10000000LL;
            const FILETIME written{t.LowPart, t.HighPart};
            HANDLE h = CreateFileA(ini.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            ASSERT_NE(h, INVALID_HANDLE_VALUE);
            EXPECT_TRUE(SetFileTime(h, nullptr, nullptr, &written));
            CloseHandle(h);
        }

        TMainDlg& next = Activated();
        const auto log = Messages(*next.Log);
        const auto conflict = std::find_if(log.begin(), log.end(), [](const std::string& m) {
            return m.rfind("settings.ini: ", 0) == 0 && m.find(" wins") != std::string::npos;
        });
        // An empty named text means no " wins" line may appear.
        if (*row.named) {
            ASSERT_NE(conflict, log.end());
            EXPECT_NE(conflict->find(row.named), std::string::npos) << *conflict;
        } else {
            EXPECT_EQ(conflict, log.end()) << *conflict;
        }
        TCloseAction action = TCloseAction::caHide;
        next.FormClose(&next, action);
        dlg.reset();
        std::string text;
        ASSERT_TRUE(ReadFileBytes(ini, text));
        // The winner's values reach the file at this complete close.
        EXPECT_EQ(text, row.kept);
        EXPECT_FALSE(TRegistry().KeyExists("SOFTWARE\\Quillmark\\VoltAtlas")) << "a complete close";
    }
}

// Two instances from one folder: the first's close writes the file and leaves the key, the
// company value and the data folder to the second, whose dialog and close keep the file's
// value; the last one out removes them.
TEST_F(MainDlgTest, TwoInstancesOfOneCopyTheLastOneOutCleansUp) {
    const std::string ini = ExeFolder() + "settings.ini";
    ASSERT_TRUE(WriteFileBytes(ini, "[Settings]\r\nMinSysTray=1\r\n"));
    TMainDlg& first = Activated();
    auto second = std::make_unique<TMainDlg>(nullptr, std::vector<std::string>{});
    second->Tmr->SetEnabled(false);
    second->AppEvtActivate(second.get());
    // Waits for the second's update component to finish before the first closes.
    ASSERT_TRUE(testsupport::PumpUntil([&] { return !second->Lite->Busy(); }, 15000));
    // Both instances share one data folder, found from the second's log path.
    const std::string dataFolder = ExtractFilePath(second->Log->FileName);

    TCloseAction action = TCloseAction::caHide;
    // With another instance still running, this close writes the file but leaves the key, company
    // value and folder.
    first.FormClose(&first, action);
    dlg.reset();
    EXPECT_TRUE(DirectoryExists(dataFolder)) << "the second's log stays";
    EXPECT_EQ(ReadCompanyValueForTest(), GetModuleFileNameText());
    {
        TSettingsDlg settings(nullptr);
        // Reads the key, which still holds the file's 1.
        settings.LoadSettings();
        EXPECT_TRUE(settings.minsystray_chk->Checked()) << "the second's dialog shows the file's value";
        settings.startup_chk->SetChecked(true);  // the only box the user changes
        settings.ok_btnClick(settings.ok_btn.get());
        // Removes the run entry written by checking startup_chk, so no autostart is left behind.
        RegDeleteKeyValueA(HKEY_CURRENT_USER, kRunKey, kRunValueName);
    }
    // The last one out: it writes the file, then removes the key, company value and data folder.
    second->FormClose(second.get(), action);
    std::string text;
    ASSERT_TRUE(ReadFileBytes(ini, text));
    EXPECT_EQ(text, "[Settings]\r\nMinSysTray=1\r\n");
    EXPECT_FALSE(TRegistry().KeyExists("SOFTWARE\\Quillmark\\VoltAtlas")) << "the last one out";
    EXPECT_EQ(ReadCompanyValueForTest(), "");
    EXPECT_FALSE(DirectoryExists(dataFolder));
    second.reset();
}

constexpr const char* kInstanceChildVariable = "VA_PORTABLE_INSTANCE_CHILD";

std::string InstanceChildReady() { return ExeFolder() + "instance-child.ready"; }

// A second instance from the test's folder that runs until it is ended from outside, as End
// task or a crash ends one: no close.
TEST(PortableInstanceChild, RunsUntilEnded) {
    // Skipped unless the parent set the variable, so a plain run of the suite passes over it.
    if (!GetEnvironmentVariableA(kInstanceChildVariable, nullptr, 0)) GTEST_SKIP() << "run by MainDlgTest";
    auto second = std::make_unique<TMainDlg>(nullptr, std::vector<std::string>{});
    second->Tmr->SetEnabled(false);
    // The ready file tells the parent the window exists.
    ASSERT_TRUE(WriteFileBytes(InstanceChildReady(), ""));
    // Pumps for up to a minute; the parent terminates it well before that.
    testsupport::PumpFor(60000);
}

// An instance ended without its close holds no share of the count: the last one still
// running cleans up at its close.
TEST_F(MainDlgTest, AnInstanceEndedWithoutItsCloseBlocksNoCleanUp) {
    const std::string ini = ExeFolder() + "settings.ini";
    ASSERT_TRUE(WriteFileBytes(ini, "[Settings]\r\nMinSysTray=1\r\n"));
    TMainDlg& d = Activated();
    // Removes any old ready file, so the wait sees only this child's.
    DeleteFileA(InstanceChildReady().c_str());
    const std::wstring exe = GetModuleFileNameWide();
    // Quotes the path and filters to the child test alone.
    std::wstring command = L"\"" + exe + L"\" --gtest_filter=PortableInstanceChild.*";
    // Set only around CreateProcessW: with a null environment the child inherits the parent's
    // current one. Clearing it at once keeps it from later tests.
    SetEnvironmentVariableA(kInstanceChildVariable, "1");
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    const BOOL started = CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
    SetEnvironmentVariableA(kInstanceChildVariable, nullptr);
    ASSERT_TRUE(started);
    const bool ready = testsupport::PumpUntil([] { return FileExists(InstanceChildReady()); }, 30000);
    // Terminated whether or not it became ready. The ready check comes after the cleanup, so a
    // failure leaks neither the child nor its handles.
    TerminateProcess(pi.hProcess, 1);
    WaitForSingleObject(pi.hProcess, 10000);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    DeleteFileA(InstanceChildReady().c_str());
    ASSERT_TRUE(ready);

    const std::string dataFolder = ExtractFilePath(d.Log->FileName);
    TCloseAction action = TCloseAction::caHide;
    // The terminated instance holds no share, so this close removes everything.
    d.FormClose(&d, action);
    EXPECT_FALSE(TRegistry().KeyExists("SOFTWARE\\Quillmark\\VoltAtlas"));
    EXPECT_EQ(ReadCompanyValueForTest(), "");
    EXPECT_FALSE(DirectoryExists(dataFolder));
}

constexpr const char* kCopyChildVariable = "VA_PORTABLE_COPY_CHILD";

// Copy B, started from another folder while copy A runs in the parent test: what its log
// says, its own value, a change its user confirms, its close.
TEST(PortableCopyChild, KeepsItsOwnSettings) {
    if (!GetEnvironmentVariableA(kCopyChildVariable, nullptr, 0)) GTEST_SKIP() << "run by MainDlgTest";
    FakeBatteryDriver driver;
    testsupport::MessageBoxCloser boxes;  // a wrong verdict asks whether to download
    boxes.answer = IDNO;
    // Read before B makes its window: the path of copy A, which the key serves.
    const std::string copyA = ReadCompanyValueForTest();
    auto b = std::make_unique<TMainDlg>(nullptr, std::vector<std::string>{});
    b->Tmr->SetEnabled(false);
    b->AppEvtActivate(b.get());
    ASSERT_TRUE(testsupport::PumpUntil([&] { return !b->Lite->Busy(); }, 30000));
    EXPECT_EQ(ReadCompanyValueForTest(), copyA) << "the company value still names the copy the key serves";
    const auto log = Messages(*b->Log);
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const std::string& m) {
        return m.rfind("settings.ini: another copy of VoltAtlas is running (" + copyA + "); this copy keeps its "
                       "own settings apart",
                       0) == 0;
    }));
    // B's value comes from B's own file (0), not from A's key (1).
    EXPECT_EQ(ReadSetting("MinSysTray"), "0") << "B's dialog shows B's own value";
    EXPECT_FALSE(b->tray->Active());
    // A value that only B's close can put into B's file.
    ASSERT_TRUE(WriteSetting("Probe", "B"));
    TCloseAction action = TCloseAction::caHide;
    b->FormClose(b.get(), action);
}

// Two copies in two folders at once: B's start does not take A's settings, and each close
// writes that copy's own settings into its own file.
TEST_F(MainDlgTest, TwoCopiesInTwoFoldersKeepTheirOwnSettings) {
    const std::string ini = ExeFolder() + "settings.ini";
    ASSERT_TRUE(WriteFileBytes(ini, "[Settings]\r\nMinSysTray=0\r\n"));
    TMainDlg& a = Activated();
    // A's change lives only in the key until A's close.
    ASSERT_TRUE(WriteBoolSetting("MinSysTray", true));  // A's user ticks the tray box (OK)

    testsupport::TempDir dir;
    ASSERT_TRUE(CreateDirectoryA(dir.File("Copy B").c_str(), nullptr));
    const std::string exeB = dir.File("Copy B\\VoltAtlas.exe");
    const std::string iniB = dir.File("Copy B\\settings.ini");
    // Copies this executable into a new folder, so B has its own folder and settings.ini.
    ASSERT_TRUE(CopyFileW(GetModuleFileNameWide().c_str(), AnsiToWide(exeB).c_str(), FALSE));
    ASSERT_TRUE(WriteFileBytes(iniB, "[Settings]\r\nMinSysTray=0\r\n"));
    // Runs the copy filtered to PortableCopyChild with the variable set; exit code 0 means the
    // child's checks passed.
    EXPECT_EQ(testsupport::RunTestProgram(AnsiToWide(exeB), L"PortableCopyChild.*", kCopyChildVariable), 0u);

    EXPECT_EQ(ReadSetting("MinSysTray"), "1") << "A's dialog still shows A's value";
    TCloseAction action = TCloseAction::caHide;
    a.FormClose(&a, action);
    std::string text;
    ASSERT_TRUE(ReadFileBytes(ini, text));
    EXPECT_EQ(text, "[Settings]\r\nMinSysTray=1\r\n");
    ASSERT_TRUE(ReadFileBytes(iniB, text));
    // B's close wrote B's own value plus its probe, with nothing taken from A.
    EXPECT_EQ(text, "[Settings]\r\nMinSysTray=0\r\nProbe=B\r\n");
    EXPECT_FALSE(TRegistry().KeyExists("SOFTWARE\\Quillmark\\VoltAtlas")) << "A's complete close";
    EXPECT_EQ(ReadCompanyValueForTest(), "");
}

TEST_F(MainDlgTest, InstalledReadsNoIniAndDeletesNothing) {
    // The uninstall entry makes the program count as installed.
    MarkInstalled();
    const std::string ini = ExeFolder() + "settings.ini";
    ASSERT_TRUE(WriteFileBytes(ini, "[Settings]\r\nMinSysTray=1\r\n"));
    TMainDlg& d = Activated();
    EXPECT_NE(ReadSetting("MinSysTray"), "1") << "no import when installed";
    EXPECT_EQ(CountOf(Messages(*d.Log), "Portable : No"), 1);
    ASSERT_TRUE(WriteSetting("MinSysTray", "0"));  // a read makes no key: the one the close must keep
    const std::string logFile = d.Log->FileName;
    TCloseAction action = TCloseAction::caHide;
    d.FormClose(&d, action);
    dlg.reset();
    // An installed program keeps its data folder and log at close.
    EXPECT_TRUE(FileExists(logFile)) << "the log survives in the data folder";
    std::string text;
    ASSERT_TRUE(ReadFileBytes(ini, text));
    EXPECT_EQ(text, "[Settings]\r\nMinSysTray=1\r\n") << "settings.ini untouched";
    TRegistry reg;
    // An installed close keeps the key.
    EXPECT_TRUE(reg.KeyExists("SOFTWARE\\Quillmark\\VoltAtlas"));
}

}  // namespace

namespace {

// Saves the window's client area as a 24-bit BMP, for a person to look at.
bool SaveWindowPicture(HWND wnd, const std::string& fileName) {
    RECT r;
    GetClientRect(wnd, &r);
    const int w = r.right, h = r.bottom;
    HDC screen = GetDC(wnd);
    HDC mem = CreateCompatibleDC(screen);
    BITMAPINFO bi{};
    // A positive height makes a bottom-up DIB, the row order a BMP file stores: 24 bits per pixel,
    // uncompressed.
    bi.bmiHeader = {sizeof(BITMAPINFOHEADER), w, h, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(mem, dib);
    const BOOL copied = BitBlt(mem, 0, 0, w, h, screen, 0, 0, SRCCOPY);
    // Flushed so the copied bits are complete before they are read.
    GdiFlush();
    // Rows are padded to 4 bytes. For a width of 437, 437×3 = 1311, plus 3 gives 1314, and masking
    // gives 1312.
    const DWORD stride = ((w * 3 + 3) & ~3), size = stride * h;
    // A 24-bit image has no palette, so the pixels start right after the two headers and the file
    // size is headers plus pixels.
    BITMAPFILEHEADER fh{0x4D42, static_cast<DWORD>(sizeof fh + sizeof bi.bmiHeader + size), 0, 0,
                        static_cast<DWORD>(sizeof fh + sizeof bi.bmiHeader)};
    std::string data(reinterpret_cast<const char*>(&fh), sizeof fh);
    data.append(reinterpret_cast<const char*>(&bi.bmiHeader), sizeof bi.bmiHeader);
    data.append(static_cast<const char*>(bits), size);
    // The old bitmap is selected back before the DIB is deleted.
    SelectObject(mem, old);
    DeleteObject(dib);
    DeleteDC(mem);
    ReleaseDC(wnd, screen);
    // True only if both the screen copy and the file write succeeded.
    return copied && WriteFileBytes(fileName, data);
}

TEST_F(MainDlgTest, PictureOfTheWindowShowingABattery) {
    driver.batteries = {FullBattery("\\\\?\\battery#1")};
    TMainDlg& d = Activated();
    Application().SetMainForm(&d);
    d.Show();
    d.RefreshBattery();
    // Pumped so layout and painting are finished before any measuring.
    testsupport::PumpFor(300);
    EXPECT_EQ(d.ClientWidth(), 437);
    EXPECT_EQ(d.ClientHeight(), 409);
    // Every display lies inside its parent: nothing is cut off at a border.
    for (TWinControl* c : {static_cast<TWinControl*>(d.status_btn.get()), static_cast<TWinControl*>(d.volt_btn.get()),
                           static_cast<TWinControl*>(d.health_btn.get()), static_cast<TWinControl*>(d.UxImgBtn1.get()),
                           static_cast<TWinControl*>(d.drivers_btn.get())}) {
        // Each control's right and bottom edges must lie within its parent's client area.
        RECT parent = c->Parent()->ClientRect();
        EXPECT_LE(c->Left() + c->Width(), parent.right) << c->Name();
        EXPECT_LE(c->Top() + c->Height(), parent.bottom) << c->Name();
    }
    EXPECT_TRUE(SaveWindowPicture(d.Handle(), ExeFolder() + "MainWindow.bmp"));
    Application().SetMainForm(nullptr);
}

// Every caption of the window fits its box in the font it is drawn with, the values of a
// battery included: nothing is cut off or broken onto a second line.
TEST_F(MainDlgTest, EveryCaptionFitsItsBox) {
    driver.batteries = {FullBattery("\\\\?\\battery#1")};
    TMainDlg& d = Activated();
    d.RefreshBattery();
    // Creates the handles, so FitOf measures in the fonts actually used.
    d.HandleNeeded();
    std::vector<testsupport::CaptionFit> fits;
    // First the captions as they stand after a refresh.
    for (TWinControl* c : std::initializer_list<TWinControl*>{
             d.Label2.get(), d.subtitle_lbl.get(), d.drivers_btn.get(), d.status_grp.get(), d.status_btn.get(),
             d.time_btn.get(), d.power_btn.get(), d.rate_btn.get(), d.volt_btn.get(), d.manuf_grp.get(),
             d.manuf_btn.get(), d.manufsn_btn.get(), d.manufdate_btn.get(), d.chem_grp.get(),
             d.chemistry_btn.get(), d.temp_grp.get(), d.temp_btn.get(), d.GroupBox5.get(), d.cycle_btn.get(),
             d.GroupBox1.get(), d.health_btn.get(), d.UxImgBtn1.get()})
        fits.push_back(testsupport::FitOf(*c));
    // The longest texts each display shows for an ordinary battery.
    const std::pair<TUxImgBtn*, std::vector<std::string>> values[] = {
        {d.status_btn.get(), {"100%"}},
        {d.power_btn.get(), {"Power on battery (discharging)", "Power on line (charging)", "Power on line (removed)"}},
        {d.rate_btn.get(), {"150000 mW"}},
        {d.volt_btn.get(), {"20.00 V"}},
        {d.time_btn.get(), {"99h59mins"}},
        {d.manufdate_btn.get(), {"31 / 12 / 2099"}},
        {d.chemistry_btn.get(), {"Lithium Polymer", "Nickel Cadmium", "Nickel Metal Hydride"}},
        {d.temp_btn.get(), {"60 \xB0" "C", "-10 \xB0" "C"}},
        {d.cycle_btn.get(), {"999 cycles", "9999 cycles"}},
        {d.health_btn.get(), {"100%", "N/A"}},
    };
    for (const auto& [btn, texts] : values)
        for (const std::string& text : texts) fits.push_back(testsupport::FitOf(*btn, &text));
    // Each overflow becomes its own failure, so one run reports every caption that does not fit.
    for (const std::string& overflow : testsupport::Overflows(fits)) ADD_FAILURE() << overflow;
}

}  // namespace
