// The rows of the version-text resolution: products whose version resource does not carry
// the version they show their users. Each row is a trigger and an action; the stages run
// them in table order (see ResolveFileVersion).
#include <windows.h>

#include <cstdio>
#include <functional>

#include "foundation/JoryUtils.h"
#include "foundation/UnicodeUtils.h"
#include "foundation/Version.h"
#include "framework/IniFile.h"
#include "framework/SysUtils.h"
#include "update/PlimRules.h"

using framework::AnsiToWide;
using framework::SameText;
using framework::Trim;
using framework::TStringList;
using framework::WideToAnsi;

namespace plim {

// ---------------------------------------------------------------------------------------------
// Files the rows read (the product table's rows read through these too)

std::wstring RowFile(const std::string& Path) { return framework::ExpandFileNameWide(WideFileName(Path)); }

// Every reader below checks a file with this test before opening it, so a file that fails the test
// gives false or empty text instead of a read attempt.
bool RowFileThere(const std::wstring& File) { return FileExistsNotEmpty(File); }

// The list is cleared first, so when the file is missing or the read fails the caller gets an
// empty list rather than lines left over from an earlier call.
bool RowFileLines(const std::wstring& File, TStringList& Lines) {
    Lines.Clear();
    std::string bytes;
    if (!RowFileThere(File) || !framework::ReadFileBytes(File, bytes)) return false;
    Lines.SetText(bytes);
    return true;
}

// When the file is missing, or the key is absent and the empty default comes back, the result is
// an empty string. A value that is found is trimmed, so callers can treat empty as "nothing
// usable".
std::string RowIniValue(const std::wstring& File, const std::string& Section, const std::string& Key) {
    if (!RowFileThere(File)) return std::string();
    return Trim(framework::TMemIniFile(File).ReadString(Section, Key, std::string()));
}

namespace {

// The version of a sibling executable (never the file itself). Only the outermost
// resolution consults siblings, so two files that name each other stop after one step.
bool SiblingVersion(TVersionWork& W, const std::string& Sibling) {
    // A depth above one means this resolution was itself started from a sibling lookup, so the
    // nested call refuses to go further.
    if (TIdentGuard::VersionDepth() > 1) return false;
    std::string path = W.Folder + Sibling;
    // Refuses a sibling that fails the file test and a path that names the program itself. Without
    // the second check a row could resolve a file through itself.
    if (!RowFileThere(RowFile(path)) || SameText(path, W.FileName)) return false;
    std::string version;
    // W.R takes whatever the sibling yields, even an empty text, and the function still reports
    // success. Callers therefore learn that a sibling was present, not that it carried a version.
    GetFileVersionText(path, W.Product, W.Company, version, false);
    W.R = version;
    W.FileName = path;  // the caller learns which file spoke
    return true;
}

// The first line of a text file shipped beside the program; empty when it holds none.
std::string FirstLine(const std::string& Path) {
    TStringList lines;
    // Empty when the file is missing, unreadable or has no lines. Only the first line is used,
    // trimmed.
    if (!RowFileLines(RowFile(Path), lines) || lines.Count() == 0) return std::string();
    return Trim(lines[0]);
}

std::string IniValue(const std::string& Path, const char* Section, const char* Key) {
    return RowIniValue(RowFile(Path), Section, Key);
}

std::string Printed(const TPlimVersion& V) { return V.AsText(); }

std::string WithoutLeadingV(const std::string& S) {
    // Strips one leading 'v' or 'V' and trims the rest, so "v1.2" gives "1.2" and "V 3.0" gives
    // "3.0". Empty or other text is returned as it came, untrimmed.
    return (!S.empty() && (S[0] == 'v' || S[0] == 'V')) ? Trim(S.substr(1)) : S;
}

// The text between two markers in the executable's own bytes: from Skip characters after the
// start of Start up to Before characters before the start of the next End. Every offset is
// clamped to the file.
std::string BetweenMarkers(const std::string& File, const std::string& Start, size_t Skip, const std::string& End,
                           size_t Before) {
    std::string bytes;
    // A file that cannot be read gives empty text, as does a missing Start or End marker.
    if (!framework::ReadFileBytes(RowFile(File), bytes)) return std::string();
    const size_t s = bytes.find(Start);
    if (s == std::string::npos) return std::string();
    // From is measured from the start of Start, not its end, so Skip must cover the marker's own
    // length. For example, Start found at 100 with Skip 17 gives from = 117.
    const size_t from = std::min(bytes.size(), s + Skip);
    // End is searched only after the whole Start text, so an End that also occurs inside Start is
    // not matched there.
    const size_t e = bytes.find(End, s + Start.size());
    if (e == std::string::npos) return std::string();
    // Continuing the example, End found at 140 with Before 5 gives to = 135, and the result is the
    // 18 bytes from 117 to 134. When to would be at or before from, the result is empty.
    const size_t to = e >= Before ? e - Before : 0;
    return to > from ? bytes.substr(from, to - from) : std::string();
}

// StrContainsText is called throughout this file with the sought text first and the searched text
// second, as ProductHas does here.
bool ProductStarts(const TVersionWork& W, const char* Name) { return StrStartsText(W.Product, Name); }
bool ProductHas(const TVersionWork& W, const char* Name) { return StrContainsText(Name, W.Product); }

// The publisher text of the portable-application platform's packages.
constexpr const char* kPortablePlatform = "PortableApps.com";

// Triggers and actions the rows are made of.
using TTrigger = std::function<bool(const TVersionWork&)>;
using TAction = std::function<void(TVersionWork&)>;

// Each trigger keeps its own copy of the name. The row tables are global constants built once, and
// they outlive the argument.
TTrigger ProductStartsWith(std::string Name) {
    return [Name](const TVersionWork& W) { return StrStartsText(W.Product, Name); };
}
TTrigger ProductContains(std::string Name) {
    return [Name](const TVersionWork& W) { return StrContainsText(Name, W.Product); };
}
TTrigger ProductEquals(std::string Name) {
    return [Name](const TVersionWork& W) { return SameText(W.Product, Name); };
}
TTrigger CompanyContains(std::string Name) {
    return [Name](const TVersionWork& W) { return StrContainsText(Name, W.Company); };
}
TTrigger BaseEquals(std::string Name) {
    return [Name](const TVersionWork& W) { return SameText(W.Base, Name); };
}
// The file name with its extension.
TTrigger FileNameEquals(std::string Name) {
    // ExtractFileName drops the folder, so a path such as C:\x\firefox.exe matches "firefox.exe".
    return [Name](const TVersionWork& W) { return SameText(framework::ExtractFileName(W.FileName), Name); };
}
TTrigger FileNameEnds(std::string Tail) {
    // Tests the tail of the full path, so the tail may include folder parts, as the
    // SystemExplorerService row does.
    return [Tail](const TVersionWork& W) { return StrEndsText(W.FileName, Tail); };
}

// The installer entry's version of a product.
TAction Uninstall(std::string Name) {
    // Overwrites W.R even when the lookup returns nothing. Rows that must keep an earlier version
    // wrap this in IfFound.
    return [Name](TVersionWork& W) { W.R = GetUninstallVersion(Name); };
}
// ... restricted to entries that lie in the program's folder.
TAction UninstallInFolder(std::string Name) {
    // The folder is passed in wide form, and only entries lying in that folder are considered.
    return [Name](TVersionWork& W) { W.R = GetUninstallVersionInFolder(Name, plim::WideFileName(W.Folder)); };
}
// ... the version number that ends the entry's display name.
TAction UninstallTrailing(std::string Name) {
    // Reads the version from the end of the display name of an entry whose name contains Name.
    return [Name](TVersionWork& W) { W.R = UninstallVersionByNameContains(Name); };
}
// A sibling executable speaks for the program; the first one present wins.
TAction Sibling(std::vector<std::string> Files) {
    return [Files](TVersionWork& W) {
        // The list order is the priority. For example, RevoUPPort tries the x64 build before the
        // x86 one.
        for (const std::string& file : Files)
            if (SiblingVersion(W, file)) {
                // Stop is set only when a sibling was present. When none is, W.R is left as it
                // was.
                W.Stop = true;
                return;
            }
    };
}
// A resource string, when it is a version text.
TAction ProductVersionText() {
    return [](TVersionWork& W) {
        // An empty or non-version ProductVersion leaves W.R unchanged, and so does FileVersion in
        // the next action.
        if (!W.Rec.ProductVersion.empty() && IsVersionString(W.Rec.ProductVersion)) W.R = W.Rec.ProductVersion;
    };
}
TAction FileVersionText() {
    return [](TVersionWork& W) {
        if (!W.Rec.FileVersion.empty() && IsVersionString(W.Rec.FileVersion)) W.R = W.Rec.FileVersion;
    };
}
// The leading version number of ProductVersion ("1.2 beta" gives 1.2), when valid.
TAction LeadingProductVersion() {
    return [](TVersionWork& W) {
        // When the leading number is not a valid version, W.R keeps its earlier value.
        const std::string v = LeadingVersionNumber(W.Rec.ProductVersion);
        if (IsValidVersion(v)) W.R = v;
    };
}
// An action that only replaces the version it finds something better than nothing.
TAction IfFound(TAction Action) {
    return [Action](TVersionWork& W) {
        // Captures the version before the action runs, so the wrapped action can freely overwrite
        // W.R.
        const std::string before = W.R;
        Action(W);
        if (W.R.empty()) W.R = before;
    };
}
// An action whose finding ends the resolution.
TAction Settles(TAction Action) {
    return [Action](TVersionWork& W) {
        const std::string before = W.R;
        Action(W);
        // Stop requires a non-empty result that differs from before. An action that yields "2.0"
        // when W.R already was "2.0" does not end the resolution.
        if (!W.R.empty() && W.R != before) W.Stop = true;
    };
}
}  // namespace

// Base-name probes: a few codecs and tools keep their version only in the installer entry.
const std::vector<TVersionRule> kBaseNameProbes = {
    {"unlocker", [](const TVersionWork& W) { return SameText(W.Base, "unlocker"); },
     [](TVersionWork& W) {
         // Only a result that passes the version-string test replaces W.R.
         const std::string v = GetUninstallVersionInFolder("Unlocker", plim::WideFileName(W.Folder));
         if (IsVersionString(v)) W.R = v;
     }},
    {"gimp", [](const TVersionWork& W) { return StrStartsText(W.Base, "gimp"); },
     [](TVersionWork& W) { W.R = GetGimpVersion(); }},
    {"glimpse", [](const TVersionWork& W) { return StrStartsText(W.Base, "glimpse"); },
     [](TVersionWork& W) { W.R = GetGlimpseVersion(); }},
    {"ffdshow",
     [](const TVersionWork& W) { return StrStartsText(W.Base, "ff_vfw") || StrStartsText(W.Base, "ffdshow.ax"); },
     [](TVersionWork& W) { W.R = GetFfdshowVersion(); }},
    {"xvid",
     [](const TVersionWork& W) { return StrStartsText(W.Base, "xvidvfw") || SameText(W.Product, "XVid Video Codec"); },
     [](TVersionWork& W) { W.R = GetXvidVersion(); }},
    {"launchy", [](const TVersionWork& W) { return StrStartsText(W.Base, "launchy"); },
     [](TVersionWork& W) { W.R = GetLaunchyVersion(); }},
    {"eac", [](const TVersionWork& W) { return SameText(W.Base, "eac"); },
     [](TVersionWork& W) { W.R = GetUninstallVersion("Exact Audio Copy"); }},
    {"ashampoo snap", [](const TVersionWork& W) { return ProductHas(W, "ashampoo snap"); },
     [](TVersionWork& W) { W.R = GetAshampooSnapVersion(); }},
    {"Yamicsoft",
     [](const TVersionWork& W) {
         // All three conditions must hold: the company matches, and the product contains both
         // words.
         return SameText(W.Company, "Yamicsoft") && ProductHas(W, "Manager") && ProductHas(W, "Windows");
     },
     [](TVersionWork& W) { W.R = GetYamicsoftManagerVersion(); }},
};

// Before the fixed version: a row that finds a version ends the resolution.
const std::vector<TVersionRule> kVersionRulesBeforeDefault = {
    {"Yamicsoft", [](const TVersionWork& W) { return SameText(W.Company, "Yamicsoft"); }, Sibling({"MPCL.dll"})},
    // Installer entry, its build number from the program's own build file.
    {"JDownloader", [](const TVersionWork& W) { return ProductHas(W, "JDownloader"); },
     [](TVersionWork& W) {
         // The installer entry's version comes first. If it is invalid the row returns and leaves
         // W.R untouched.
         TPlimVersion v(GetJDownloaderVersion());
         if (!v.IsValid()) return;
         std::string build;
         // A missing or unreadable build.json keeps the installer version without a build number.
         if (framework::ReadFileBytes(RowFile(W.Folder + "build.json"), build)) {
             const std::string mark = "\"JDownloaderRevision\":";
             const size_t at = build.find(mark);
             if (at != std::string::npos) {
                 const size_t from = at + mark.size();
                 const size_t comma = build.find(',', from);
                 const size_t brace = build.find('}', from);
                 size_t to = std::string::npos;
                 if (comma != std::string::npos && brace != std::string::npos) to = std::max(comma, brace);
                 else to = comma != std::string::npos ? comma : brace;
                 // A value that is not a number gives build 0. For example, "JDownloaderRevision":
                 // 48000} yields the text " 48000", which trims to 48000.
                 if (to != std::string::npos) v.Build = framework::StrToIntDef(Trim(build.substr(from, to - from)), 0);
             }
         }
         // Only this path writes W.R, so an invalid installer version never reaches the result.
         W.R = Printed(v);
     }},
    {"Vuze", ProductContains("Vuze"), [](TVersionWork& W) { W.R = GetVuzeVersion(); }},
    {"SSD Dashboard", ProductContains("SSD Dashboard"), UninstallInFolder("Dashboard")},
    {"Ashampoo WinOptimizer", ProductStartsWith("Ashampoo WinOptimizer"), Uninstall("Ashampoo WinOptimizer")},
    {"MediathekView", ProductStartsWith("MediathekView"), Uninstall("MediathekView")},
    {"LatencyMon", ProductStartsWith("LatencyMon"), Uninstall("LatencyMon")},
    {"BCWipe", ProductStartsWith("BCWipe"), UninstallInFolder("BCWipe")},
    {"Citrix Workspace", ProductStartsWith("Citrix Workspace"), Uninstall("Citrix Workspace")},
    {"Zortam Mp3 Media Studio", ProductStartsWith("Zortam Mp3 Media Studio"), Uninstall("Zortam Mp3 Media Studio")},
    {"Screencast-O-Matic", ProductStartsWith("Screencast-O-Matic"),
     [](TVersionWork& W) { W.R = GetToken(Trim(GetUninstallVersion("Screencast-O-Matic")), 0, " "); }},
    {"Ventoy", ProductStartsWith("Ventoy"), [](TVersionWork& W) { W.R = FirstLine(W.Folder + "ventoy\\version"); }},
    {"8GadgetPack", ProductStartsWith("8GadgetPack"), Uninstall("8GadgetPack")},
    {"IceCream Ebook reader", ProductStartsWith("IceCream Ebook reader"), Uninstall("IceCream Ebook Reader")},
    {"StarMoney", ProductStartsWith("StarMoney"), UninstallTrailing("StarMoney")},
    {"NVIDIA GeForce Experience", ProductStartsWith("NVIDIA GeForce Experience"), Uninstall("NVIDIA GeForce Experience")},
    {"AMD Ryzen Master", ProductStartsWith("AMD Ryzen Master"), Uninstall("AMD Ryzen Master")},
    {"Radeon Software", ProductStartsWith("Radeon Software"), Uninstall("AMD Software")},
    {"OWASP Zed Attack Proxy", ProductStartsWith("OWASP Zed Attack Proxy"), UninstallTrailing("OWASP ZAP")},
    {"Waterfox G", ProductStartsWith("Waterfox G"), Uninstall("Waterfox G")},
    {"Abelssoft", CompanyContains("Abelssoft"),
     [](TVersionWork& W) { W.R = GetUninstallVersionInFolder(W.Product, plim::WideFileName(W.Folder)); }},
    {"Ashampoo Undeleter", ProductStartsWith("Ashampoo Undeleter"),
     [](TVersionWork& W) { W.R = GetAshampooUndeleterVersion(); }},
    {"Plex", ProductEquals("Plex"), Uninstall("Plex")},
    {"Plex Media Player", ProductStartsWith("Plex Media Player"), Uninstall("Plex Media Player")},
    {"GlyphClient", BaseEquals("GlyphClient"), Sibling({"GlyphClientApp.exe"})},
    {"wweb32", BaseEquals("wweb32"), UninstallInFolder("WYSIWYG Web Builder")},
    {"RevoUPort", BaseEquals("RevoUPort"), Sibling({"x86\\RevoUn.exe"})},
    {"RevoUPPort", BaseEquals("RevoUPPort"), Sibling({"x64\\RevoUnPro.exe", "x86\\RevoUnPro.exe"})},
    {"RevoUninstallerProPortable", BaseEquals("RevoUninstallerProPortable"),
     Sibling({"App\\RevoUninstallerPro\\x64\\RevoUnPro.exe", "App\\RevoUninstallerPro\\x86\\RevoUnPro.exe"})},
    {"Linqpad", ProductStartsWith("Linqpad"), UninstallInFolder("LINQPad")},
    {"StartUI", ProductStartsWith("StartUI"), Uninstall("StartUI")},
    {"avcenter", BaseEquals("avcenter"), UninstallInFolder("Avira")},
    {"WindscribeLauncher", BaseEquals("WindscribeLauncher"), Sibling({"Windscribe.exe"})},
    {"Librewolf Portable", ProductStartsWith("Librewolf Portable"), Sibling({"LibreWolf\\librewolf.exe"})},
    {"Ubisoft Connect",
     [](const TVersionWork& W) {
         // Matches on the base name or on either product prefix.
         return SameText(W.Base, "ubisoftconnect") || ProductStarts(W, "Uplay") || ProductStarts(W, "Ubisoft Connect");
     },
     [](TVersionWork& W) {
         // Works on the fixed version. A version that is invalid, or that already has a build, is
         // left alone.
         TPlimVersion v(FixedVersionText(W.FileName));
         if (!v.IsValid() || v.Build != 0) return;
         // Moves the third field into the fourth. For example, Release 5 with Build 0 becomes
         // Release 0 with Build 5.
         v.Build = v.Release;
         v.Release = 0;
         W.R = Printed(v);
     }},
    {"Inno Setup", [](const TVersionWork& W) { return StrStartsText(W.Product, "Inno Setup") && SameText(W.Base, "compil32"); },
     UninstallInFolder("Inno Setup")},
    {"CloudBuckit", ProductStartsWith("CloudBuckit"), Uninstall("CloudBuckit")},
    {"Airdroid", ProductStartsWith("Airdroid"), Sibling({"AirDroid.exe"})},
    {"O&O Defrag", ProductStartsWith("O&O Defrag"), Uninstall("O&O Defrag")},
    {"mbae-test", BaseEquals("mbae-test"), Uninstall("Malwarebytes Anti-Exploit")},
};

// Refinements of the fixed version.
const std::vector<TVersionRule> kVersionRulesAfterDefault = {
    {"partitionwizard", BaseEquals("partitionwizard"),
     IfFound([](TVersionWork& W) {
         // Takes the last word of the matching installer entry's name.
         const std::string v = UninstallLastWordByNamePrefix("MiniTool Partition Wizard");
         // Anything not both valid and a version string is cleared, so IfFound puts the earlier
         // version back.
         if (IsValidVersion(v) && IsVersionString(v)) W.R = v;
         else W.R.clear();
     })},
    {"seatools", BaseEquals("seatools"), IfFound(Uninstall("SeaTools"))},
    {"AudioConverter Studio", ProductStartsWith("AudioConverter Studio"), IfFound(Uninstall("AudioConverter Studio"))},
    {"EaseUS Data Recovery Wizard", ProductStartsWith("EaseUS Data Recovery Wizard"),
     IfFound(UninstallInFolder("EaseUS Data Recovery Wizard"))},
    {"DRW", BaseEquals("DRW"), IfFound(UninstallInFolder("EaseUS Data Recovery Wizard"))},
    {"gswin32", BaseEquals("gswin32"), IfFound(UninstallTrailing("Ghostscript"))},
    {"Thonny", ProductStartsWith("Thonny"), IfFound(Uninstall("Thonny"))},
    {"nsis", BaseEquals("nsis"), IfFound(Uninstall("Nullsoft Install System"))},
    {"ArtMoney", ProductContains("ArtMoney"), IfFound(Uninstall("ArtMoney"))},
    {"Google Chrome", [](const TVersionWork& W) { return W.R == "0.0.0.0" && W.Product == "Google Chrome"; },
     [](TVersionWork& W) {
         // Runs only when the fixed version is 0.0.0.0. It uses the highest version subfolder and
         // ends the resolution whatever that search returns.
         W.R = GetHighestVersionSubfolder(W.FileName);
         W.Stop = true;
     }},
    {"Paint.NET", [](const TVersionWork& W) { return ProductStarts(W, "Paint.NET"); },
     [](TVersionWork& W) {
         const std::string installed = GetPaintNetVersion();
         // Combines the installed version with the third field of the fixed version. For example,
         // installed "5.0" and fixed Release 9 give "5.0.9". An empty installed version leaves W.R
         // unchanged.
         if (!installed.empty()) W.R = installed + "." + std::to_string(TPlimVersion(W.R).Release);
     }},
    // The version sits in the executable's own bytes, after its language resource name.
    {"photoscape", [](const TVersionWork& W) { return StrStartsText(W.Base, "photoscape"); },
     [](TVersionWork& W) {
         // Skip 17 goes past the 11 characters of IDR_LANG_EN and 6 more bytes, and Before 5 drops
         // the 5 bytes ahead of the next "photoscape". The trimmed text is used only if it is both
         // valid and a version string.
         const std::string v = Trim(BetweenMarkers(W.FileName, "IDR_LANG_EN", 17, "photoscape", 5));
         if (IsValidVersion(v) && IsVersionString(v)) W.R = v;
     }},
    {"dosbox", [](const TVersionWork& W) { return SameText(W.Base, "dosbox"); },
     [](TVersionWork& W) {
         // The start marker is 11 characters long, so Skip 11 begins right after it, and the text
         // runs up to the next comma. For example, "DOSBox %s r4000," gives "4000".
         const std::string revision = BetweenMarkers(W.FileName, "DOSBox %s r", 11, ",", 0);
         int32_t build = 0;
         // A revision that is not an integer leaves W.R unchanged. An integer becomes the build of
         // the current version.
         if (framework::TryStrToInt(Trim(revision), build)) {
             TPlimVersion v(W.R);
             v.Build = build;
             W.R = Printed(v);
         }
     }},
};

// On the resource strings and sibling files. From "Grammarly" on the rows form an if/else
// chain: the first that fires settles the version.
const std::vector<TVersionRule> kVersionRulesOnStrings = {
    {"DBeaver Community", ProductStartsWith("DBeaver Community"), Settles(ProductVersionText())},
    // Tax products: the version of the year's main module, or the year before a DLL's FV.
    {"Buhl Data",
     [](const TVersionWork& W) {
         // WISO Steuer products match from any company. The other prefixes match only when the
         // company is Buhl Data.
         return ProductStarts(W, "WISO Steuer") ||
                (SameText(W.Company, "Buhl Data") && (ProductStarts(W, "tax ") || ProductStarts(W, "Buhl Steuersoftware")));
     },
     [](TVersionWork& W) {
         // Takes the last two characters of the product name, so "WISO Steuer 2023" gives "23". A
         // name shorter than two characters is used whole.
         const std::string year = W.Product.size() >= 2 ? W.Product.substr(W.Product.size() - 2) : W.Product;
         if (StrEndsText(W.FileName, ".exe")) {
             // Tries wmainNN.dll, then wcoreNN.dll. The first present one settles the version.
             if (SiblingVersion(W, "wmain" + year + ".dll") || SiblingVersion(W, "wcore" + year + ".dll")) W.Stop = true;
             // Executables return here either way, so an executable never falls through to its own
             // FileVersion in this row.
             return;
         }
         // The DLL path needs a non-empty FileVersion that passes the version-string test.
         if (!IsVersionString(W.Rec.FileVersion) || W.Rec.FileVersion.empty()) return;
         W.R = W.Rec.FileVersion;
         const std::string four = W.Product.size() >= 4 ? W.Product.substr(W.Product.size() - 4) : std::string();
         int32_t y = 0;
         // When the product ends in a four-digit number above 2000 that the version does not
         // already start with, that number is prefixed. For example, "... 2023" with FileVersion
         // "30.1.0" gives "2023.30.1.0".
         if (framework::TryStrToInt(four, y) && y > 2000 && !StrStartsStr(W.R, four)) W.R = four + "." + W.R;
     }},
    {"NW.JS", CompanyContains("NW.JS"), Settles(UninstallInFolder(""))},
    {"IObitUnlocker", BaseEquals("IObitUnlocker"), Settles(FileVersionText())},
    {"Bleachbit", ProductStartsWith("Bleachbit"), Settles(LeadingProductVersion())},
    {"OpenVPNConnect", BaseEquals("OpenVPNConnect"), Settles(Uninstall("OpenVPN Connect"))},
    {"VirtualDub2", ProductStartsWith("VirtualDub2"),
     Settles([](TVersionWork& W) {
         // Token 1 is the second space-separated word of the trimmed description, since token 0 is
         // the first word. Its leading version number is kept only when valid.
         const std::string v = LeadingVersionNumber(GetToken(Trim(W.Rec.FileDescription), 1, " "));
         if (IsValidVersion(v)) W.R = v;
     })},
    {"PowerShell",
     [](const TVersionWork& W) { return ProductStarts(W, "PowerShell") && StrContainsText("WindowsPowerShell\\v1.0\\", W.Folder); },
     [](TVersionWork& W) {
         W.R = "5.1";
         W.Stop = true;
     }},
    {"Grammarly", [](const TVersionWork& W) { return ProductStarts(W, "Grammarly"); },
     [](TVersionWork& W) {
         if (!W.Rec.ProductVersion.empty() && IsVersionString(W.Rec.ProductVersion)) W.R = W.Rec.ProductVersion;
     },
     true},
    {"Brave Portable", ProductStartsWith("Brave Portable"), Sibling({"App\\Brave\\brave.exe"}), true},
    {"Logitech Media Server", ProductStartsWith("Logitech Media Server"), ProductVersionText(), true},
    {"Dell Display Manager", [](const TVersionWork& W) { return ProductStarts(W, "Dell Display Manager"); },
     [](TVersionWork& W) {
         if (!W.Rec.FileVersion.empty() && IsVersionString(W.Rec.FileVersion)) W.R = W.Rec.FileVersion;
     },
     true},
    {"Trident Z Lighting Control", [](const TVersionWork& W) { return ProductStarts(W, "Trident Z Lighting Control"); },
     [](TVersionWork& W) {
         // Strips a leading v from FileVersion, so "v2.1.3" is accepted as "2.1.3".
         const std::string v = WithoutLeadingV(W.Rec.FileVersion);
         if (!v.empty() && IsVersionString(v)) W.R = v;
     },
     true},
    {"Ant Download Manager", ProductStartsWith("Ant Download Manager"), ProductVersionText(), true},
    {"WSCC", ProductStartsWith("WSCC"), ProductVersionText(), true},
    {"Trader WorkStation", ProductStartsWith("Trader WorkStation"), IfFound(Uninstall("Trader Workstation")), true},
    {"DWG TrueView", ProductStartsWith("DWG TrueView"), ProductVersionText(), true},
    {"iSCSIAgent", ProductStartsWith("iSCSIAgent"), FileVersionText(), true},
    {"MiKTeX", ProductStartsWith("MiKTeX"), LeadingProductVersion(), true},
    {"PowerPanel", ProductStartsWith("PowerPanel"), ProductVersionText(), true},
    {"Password Tech", ProductStartsWith("Password Tech"), LeadingProductVersion(), true},
    {"CrystalDiskInfo", ProductStartsWith("CrystalDiskInfo"), LeadingProductVersion(), true},
    {"FastKeys", ProductStartsWith("FastKeys"), ProductVersionText(), true},
    {"VoodooShield", ProductStartsWith("VoodooShield"), ProductVersionText(), true},
    {"ESET", ProductStartsWith("ESET"), ProductVersionText(), true},
    {"PostBox", ProductStartsWith("PostBox"), LeadingProductVersion(), true},
    {"Dante Virtual Soundcard", ProductStartsWith("Dante Virtual Soundcard"), LeadingProductVersion(), true},
    {"slack", ProductEquals("slack"), ProductVersionText(), true},
    {"NetPhone Client", ProductStartsWith("NetPhone Client"), ProductVersionText(), true},
    {"Avidemux", [](const TVersionWork& W) { return ProductStarts(W, "Avidemux"); },
     [](TVersionWork& W) {
         // The second word of the trimmed description is used only when it passes the
         // version-string test.
         const std::string v = GetToken(Trim(W.Rec.FileDescription), 1, " ");
         if (!v.empty() && IsVersionString(v)) W.R = v;
     },
     true},
    {"PotPlayer", [](const TVersionWork& W) { return ProductStarts(W, "PotPlayer") && W.R == "0.0.0.0"; },
     [](TVersionWork& W) {
         // Stops at the first sibling whose version is neither empty nor 0.0.0.0. Each sibling
         // that is present still overwrites W.R, so W.R ends with the last present sibling's
         // result when neither qualifies.
         for (const char* sibling : {"PotPlayer.dll", "PotPlayer64.dll"})
             if (SiblingVersion(W, sibling) && !W.R.empty() && W.R != "0.0.0.0") return;
     },
     true},
    {"Advanced SystemCare",
     [](const TVersionWork& W) { return ProductHas(W, "Advanced SystemCare") && !SameText(W.Base, "ASC"); },
     [](TVersionWork& W) { W.R.clear(); }, true},
    {"AdwCleaner", ProductStartsWith("AdwCleaner"), LeadingProductVersion(), true},
    {"songbird", ProductStartsWith("songbird"), LeadingProductVersion(), true},
    {"Kobo", ProductStartsWith("Kobo"), ProductVersionText(), true},
    {"firefox.exe", FileNameEquals("firefox.exe"), LeadingProductVersion(), true},
    {"Instantbird.exe", FileNameEquals("Instantbird.exe"), LeadingProductVersion(), true},
    {"TagRename.exe", FileNameEquals("TagRename.exe"), LeadingProductVersion(), true},
    {"Directory Opus", ProductStartsWith("Directory Opus"), LeadingProductVersion(), true},
    {"thunderbird.exe", FileNameEquals("thunderbird.exe"), LeadingProductVersion(), true},
    {"seamonkey.exe", FileNameEquals("seamonkey.exe"), LeadingProductVersion(), true},
    {"sunbird.exe", FileNameEquals("sunbird.exe"), LeadingProductVersion(), true},
    {"palemoon.exe", FileNameEquals("palemoon.exe"), LeadingProductVersion(), true},
    {"VC10Play", BaseEquals("VC10Play"), ProductVersionText(), true},
    {"vc10Center", BaseEquals("vc10Center"), ProductVersionText(), true},
    {"service\\SystemExplorerService.exe", FileNameEnds("service\\SystemExplorerService.exe"),
     Sibling({"..\\SystemExplorer.exe"}), true},
    {"PDF Softland", [](const TVersionWork& W) { return StrContainsText("PDF", W.Product) && StrContainsText("Softland", W.Company); },
     LeadingProductVersion(), true},
    // WinZip: the digit-and-dot runs of its ProductVersion.
    {"winzip",
     [](const TVersionWork& W) {
         // The file name is lowercased, so a name containing winzip matches in any case.
         const std::string name = framework::AnsiLowerCase(framework::ExtractFileName(W.FileName));
         // Names starting with "wz" match only when the current version begins with "1.".
         return name.find("winzip") != std::string::npos || (name.compare(0, 2, "wz") == 0 && W.R.compare(0, 2, "1.") == 0);
     },
     [](TVersionWork& W) {
         const std::string& pv = W.Rec.ProductVersion;
         std::string t;
         bool inRun = false;
         // Collects runs of digits and dots and joins separate runs with a single dot.
         for (size_t i = 0; i + 1 < pv.size(); ++i) {
             const char c = pv[i];
             if ((c >= '0' && c <= '9') || c == '.') {
                 if (!inRun && !t.empty() && t.back() != '.') t += '.';
                 t += c;
                 inRun = true;
             } else {
                 // Text from an opening parenthesis onward is ignored. For example, "27.0 Build
                 // 15240 (64-bit)" collects "27.0" and "15240", giving "27.0.15240".
                 if (c == '(') break;
                 inRun = false;
             }
         }
         if (t.empty()) return;  // no digits: the fixed version stands
         while (TokenCount(t, ".") < 4) t += ".0";
         // Drops a dot left at the end of the collected text.
         if (!t.empty() && t.back() == '.') t.pop_back();
         W.R = t;
     },
     true},
};

// After the reconciliation.
const std::vector<TVersionRule> kVersionRulesAfterReconciliation = {
    {"ThreatFire", ProductStartsWith("ThreatFire"), IfFound(Uninstall("ThreatFire"))},
    {"Thaiphoon Burner", ProductStartsWith("Thaiphoon Burner"), LeadingProductVersion()},
    {"Skype", [](const TVersionWork& W) { return StrContainsText("Skype", W.Company); },
     [](TVersionWork& W) {
         // Versions that fail to parse are left untouched.
         TPlimVersion v(W.R);
         if (!v.IsValid()) return;
         v.Release = 0;
         W.R = Printed(v);
     }},
    {"Internet Download Manager", [](const TVersionWork& W) { return ProductStarts(W, "Internet Download Manager"); },
     [](TVersionWork& W) {
         TPlimVersion v(W.R);
         if (!v.IsValid()) return;
         v.Build = 0;
         W.R = StrRemoveSuffixText(Printed(v), ".0");
     }},
    {"TuneUp", [](const TVersionWork& W) { return ProductStarts(W, "TuneUp"); },
     [](TVersionWork& W) {
         TPlimVersion v(W.R);
         if (!v.IsValid()) return;
         // Zeroes only the fourth field and keeps the rest.
         v.Build = 0;
         W.R = Printed(v);
     }},
    {"OpenOffice", [](const TVersionWork& W) { return ProductStarts(W, "OpenOffice"); },
     [](TVersionWork& W) {
         const std::string v = GetOpenOfficeVersion();
         // The installed OpenOffice version is used only when valid. The LibreOffice row below
         // accepts any non-empty text.
         if (IsValidVersion(v)) W.R = v;
     }},
    {"LibreOffice", [](const TVersionWork& W) { return ProductStarts(W, "LibreOffice"); },
     [](TVersionWork& W) {
         const std::string v = GetLibreOfficeVersion();
         if (!v.empty()) W.R = v;
     }},
    {"WD Security", ProductStartsWith("WD Security"), IfFound(UninstallInFolder("WD Security"))},
    {"WD Drive Utilities", ProductStartsWith("WD Drive Utilities"), IfFound(UninstallInFolder("WD Drive Utilities"))},
    {"Malwarebytes", [](const TVersionWork& W) { return ProductStarts(W, "Malwarebytes"); },
     [](TVersionWork& W) {
         // Anti-Ransomware has its own lookup, and other Malwarebytes products use the general
         // one. Both look in the program's folder, and an empty result keeps the earlier version.
         const std::string v = ProductStarts(W, "Malwarebytes Anti-Ransomware") ? GetMalwarebytesArVersion(W.Folder)
                                                                                : GetMalwarebytesVersion(W.Folder);
         if (!v.empty()) W.R = v;
     }},
    // Java's fixed version carries the update number times ten (8.0.3210.7 is 8.0.321.7).
    {"Java",
     [](const TVersionWork& W) {
         return StrStartsText(W.Product, "Java(TM)") || StrStartsText(W.Product, "JavaFX(TM)") ||
                (StrStartsText(W.Product, "Java") && StrContainsText("Platform SE", W.Product));
     },
     [](TVersionWork& W) {
         TPlimVersion v(W.R);
         if (!v.IsValid() || v.Release % 10 != 0) return;
         v.Release /= 10;
         W.R = Printed(v);
     }},
    {"Wondershare Filmora", ProductStartsWith("Wondershare Filmora"), IfFound(UninstallInFolder("Wondershare Filmora"))},
    {"EaseUS", ProductStartsWith("EaseUS"), IfFound([](TVersionWork& W) { W.R = GetUninstallVersionInFolder(W.Product, plim::WideFileName(W.Folder)); })},
    {"Ultimate TagScanner", ProductStartsWith("Ultimate TagScanner"), LeadingProductVersion()},
    {"reader_sl", BaseEquals("reader_sl"), IfFound(Sibling({"AcroRd32.exe"}))},
    {"siw", [](const TVersionWork& W) {
         // Matches the base name siw, products starting with "System Information", or the product
         // name SIW.
         return SameText(W.Base, "siw") || StrStartsText(W.Product, "System Information") || SameText(W.Product, "SIW");
     },
     LeadingProductVersion()},
    {"HiSuite", [](const TVersionWork& W) { return ProductStarts(W, "HiSuite"); },
     [](TVersionWork& W) {
         // Reads key version in section version of runinfo.ini. An empty value keeps W.R.
         const std::string v = IniValue(W.Folder + "runinfo.ini", "version", "version");
         if (!v.empty()) W.R = v;
     }},
    {"BlueGriffon", [](const TVersionWork& W) { return ProductStarts(W, "BlueGriffon"); },
     [](TVersionWork& W) {
         // Reads key version in section App of application.ini beside the program.
         const std::string v = IniValue(W.Folder + "application.ini", "App", "version");
         if (!v.empty()) W.R = v;
     }},
    {"Spybot - Search & Destroy", ProductStartsWith("Spybot - Search & Destroy"), IfFound(UninstallTrailing("Spybot"))},
    {"Brave Browser", ProductStartsWith("Brave Browser"), LeadingProductVersion()},
    {"jv16 PowerTools", ProductStartsWith("jv16 PowerTools"), IfFound(Uninstall("jv16 PowerTools"))},
    {"portable platform", [](const TVersionWork& W) { return StrContainsText(kPortablePlatform, W.Company); },
     [](TVersionWork& W) {
         // Reads the package version from the platform's appinfo.ini in the App\AppInfo folder.
         std::string v = IniValue(W.Folder + "App\\AppInfo\\appinfo.ini", "version", "PackageVersion");
         // Replaces every " rev " with a dot, so "1.2 rev 3" becomes "1.2.3".
         for (size_t at; (at = v.find(" rev ")) != std::string::npos;) v.replace(at, 5, ".");
         if (!v.empty()) W.R = v;
     }},
    {"Winmerge", ProductStartsWith("Winmerge"), LeadingProductVersion()},
    {"Tor Browser", ProductStartsWith("Tor Browser"), IfFound(UninstallInFolder("Tor Browser"))},
    {"madVR", [](const TVersionWork& W) { return ProductStarts(W, "madVR"); },
     [](TVersionWork& W) {
         // The first line of changelog.txt with any leading v removed. W.R then takes its first
         // word, so "v1.0 notes" gives "1.0".
         const std::string v = WithoutLeadingV(FirstLine(W.Folder + "changelog.txt"));
         if (!v.empty()) W.R = GetToken(v, 0, " ");
     }},
    {"SoftMaker", [](const TVersionWork& W) { return StrStartsText(W.Company, "SoftMaker "); },
     [](TVersionWork& W) {
         const TPlimVersion v(W.R);
         // Only versions whose first field is a year from 2001 to 2099 are reordered.
         if (v.Major < 2001 || v.Major > 2099) return;
         TPlimVersion moved;
         moved.Major = v.Major;
         // Rotates the last three fields. For example, 2024.1.2.3 becomes 2024.3.1.2: Minor takes
         // Build, Release takes Minor, and Build takes Release.
         moved.Minor = v.Build;
         moved.Release = v.Minor;
         moved.Build = v.Release;
         W.R = Printed(moved);
     }},
};

}  // namespace plim
