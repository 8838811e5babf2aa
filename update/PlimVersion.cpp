// Software identification (PlimFct.h): reading a file's version resource, the probes that
// ask the Uninstall keys and other places for a product's version, and the resolution of the
// version text a product shows its users.
#include "update/PlimFct.h"

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <stdexcept>
#include <utility>
#include <vector>

#include "components/KitFileVersionInfo.h"
#include "components/KitSysUtils.h"
#include "foundation/JoryUtils.h"
#include "foundation/UnicodeUtils.h"
#include "foundation/Version.h"
#include "framework/Handles.h"
#include "framework/SysUtils.h"
#include "framework/VersionResource.h"
#include "update/PlimRules.h"

using framework::AnsiToWide;
using framework::ExtractFilePath;
using framework::Trim;
using framework::TStringList;
using framework::WideToAnsi;
using plim::ReplaceAll;

// =============================================================================================
// Version-resource reading

namespace {

// Same order as RecField's fields, so index i names field i both in the fallback parse and in
// ReadVersionStrings.
constexpr const char* kFallbackKeys[8] = {"FileDescription", "CompanyName",      "FileVersion", "InternalName",
                                          "LegalCopyRight",  "OriginalFileName", "ProductName", "ProductVersion"};

// Index must be 0 to 7; the pointer refers into Rec and stays valid as long as Rec does.
std::string* RecField(FileVersionInfoRec& Rec, int Index) {
    std::string* fields[8] = {&Rec.FileDescription,  &Rec.CompanyName,      &Rec.FileVersion, &Rec.InternalName,
                              &Rec.LegalCopyright,   &Rec.OriginalFilename, &Rec.ProductName, &Rec.ProductVersion};
    return fields[Index];
}

}  // namespace

// The search resumes after the inserted text, so it is not scanned again: "1, 2, 3" with ", "
// replaced by "." gives "1.2.3".
std::string plim::ReplaceAll(std::string s, const std::string& from, const std::string& to) {
    for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
    return s;
}

// The block is cached per identification even when empty, so a missing file, or one without a
// resource, is probed once.
std::string plim::VersionBlock(const std::string& FileName) {
    if (const std::string* cached = TIdentGuard::CachedBlock(FileName)) return *cached;
    std::string block;
    const std::wstring path = WideFileName(FileName);
    if (FileIsPresent(path)) framework::ReadVersionResource(path, block);
    TIdentGuard::CacheBlock(FileName, block);
    return block;
}

std::string plim::FixedVersionText(const std::string& FileName) {
    // The sentinel tells a missing file from one without a version resource, which gives empty;
    // ResolveFileVersion clears it.
    if (!FileIsPresent(WideFileName(FileName))) return "File not found";
    const std::string block = VersionBlock(FileName);
    return block.empty() ? std::string() : WideToAnsi(FixedVersionOfBlock(block));
}

// Rec is reset first so no field of an earlier record survives a failed read.
void ReadFileVersionInfo(const std::string& FileName, FileVersionInfoRec& Rec) {
    Rec = FileVersionInfoRec{};
    const std::string path = RedirectSystem32Path(FileName);
    // A record cached during this identification is reused as is, already normalised.
    if (const FileVersionInfoRec* cached = plim::TIdentGuard::CachedRecord(path)) {
        Rec = *cached;
        return;
    }
    bool failed = true;
    if (FileIsPresent(plim::WideFileName(path))) {
        try {
            std::string block = plim::VersionBlock(path);
            // An empty block takes the same path as a parse error: the catch marks the read failed
            // and the string-list fallback runs.
            if (block.empty()) throw std::runtime_error("no version information");
            const auto parsed = TKitFileVersionInfo::FromBuffer(std::move(block));
            const TKitFileVersionInfo& info = *parsed;
            // The i-th entry selects the standard key for the i-th field in RecField's order.
            static constexpr int kStandardIndex[8] = {3, 2, 4, 5, 6, 8, 9, 10};
            for (int i = 0; i < 8; ++i) *RecField(Rec, i) = info.GetStandardKey(kStandardIndex[i]);
            // A parsed resource whose version, company and description are all empty counts as
            // failed too, so the fallback gets its turn.
            failed = Rec.FileVersion.empty() && Rec.CompanyName.empty() && Rec.FileDescription.empty();
        } catch (const std::exception&) {
            failed = true;
        }
    }
    // The fallback takes "Key=value" lines; for each key the first line with that exact,
    // case-sensitive prefix wins, and a missing key leaves the field empty.
    if (failed) {
        TStringList list;
        ReadVersionStrings(path, list);
        for (int i = 0; i < 8; ++i) {
            std::string value;
            const std::string prefix = std::string(kFallbackKeys[i]) + "=";
            for (int j = 0; j < list.Count(); ++j)
                if (list[j].compare(0, prefix.size(), prefix) == 0) {
                    value = list[j].substr(prefix.size());
                    break;
                }
            *RecField(Rec, i) = value;
        }
    }
    Rec.FileVersion = ReplaceAll(Rec.FileVersion, ", ", ".");
    Rec.ProductVersion = ReplaceAll(Rec.ProductVersion, ", ", ".");
    plim::TIdentGuard::CacheRecord(path, Rec);
}

void ReadFileVersionInfo(const std::wstring& FileName, FileVersionInfoRec& Rec) {
    const plim::TWidePath path(FileName);
    ReadFileVersionInfo(path.Text(), Rec);
}

// Lines are appended to List, not replacing it; nothing is added when the file has no version
// resource.
void ReadVersionStrings(const std::string& FileName, TStringList& List) {
    const std::string path = RedirectSystem32Path(FileName);
    const std::string data = plim::VersionBlock(path);
    if (data.empty()) return;
    std::wstring table;
    uint32_t translation = 0;
    // The string table's path is "\StringFileInfo\" plus language and code page as eight hex
    // digits, low word first; without a translation, keys are queried with an empty prefix.
    if (framework::VersionTranslation(data, translation)) {
        wchar_t text[32];
        std::swprintf(text, 32, L"\\StringFileInfo\\%04x%04x\\", translation & 0xFFFF, translation >> 16);
        table = text;
    }
    for (const char* key : kFallbackKeys) {
        std::string value;
        // Only keys the resource holds are listed.
        if (framework::VersionText(data, table + AnsiToWide(key), value)) List.Add(std::string(key) + "=" + value);
    }
}

// =============================================================================================
// Version probes

std::string LeadingVersionNumber(const std::string& S) {
    // Digits are kept, "." and "," become ".", blanks are skipped and the first other character
    // ends the scan: "1, 2, 3 beta" gives "1.2.3", "v1.2" gives "".
    std::string r;
    for (const char c : S) {
        if (c >= '0' && c <= '9') r += c;
        else if (c == '.' || c == ',') r += '.';
        else if (c == ' ') continue;
        else break;
    }
    return r;
}

// The empty string passes, so callers check for emptiness first.
bool IsVersionString(const std::string& S) {
    for (const char c : S)
        if (!((c >= '0' && c <= '9') || c == '.')) return false;
    return true;
}

// Empty text is never valid, whatever TPlimVersion makes of it.
bool IsValidVersion(const std::string& S) { return !S.empty() && TPlimVersion(S).IsValid(); }

namespace {

// The first blank-delimited word of the trimmed text, so "3.5.1 build 123" gives "3.5.1".
std::string FirstWord(const std::string& S) { return GetToken(Trim(S), 0, " "); }

bool ReadMachineDWord(const char* Path, const char* Name, DWORD& Value) {
    // Both registry views: a 64-bit build must still see what a 32-bit installer wrote.
    for (const REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
        HKEY raw = nullptr;
        // A view whose key cannot be opened is skipped; the 64-bit view is asked first, and its
        // value wins only when it is a REG_DWORD.
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, Path, 0, KEY_READ | view, &raw) != ERROR_SUCCESS) continue;
        framework::UniqueHKey key(raw);
        DWORD type = 0, size = sizeof Value;
        if (RegQueryValueExA(key.get(), Name, nullptr, &type, reinterpret_cast<BYTE*>(&Value), &size) ==
                ERROR_SUCCESS &&
            type == REG_DWORD)
            return true;
    }
    return false;
}

std::string MalwarebytesVersion(const std::string& SecondName, const std::string& Folder) {
    // The uninstall entry under the general name comes first, then the one under SecondName; only
    // the first word of either is kept.
    std::string r = FirstWord(GetUninstallVersion("Malwarebytes Anti-Malware"));
    if (r.empty()) r = FirstWord(GetUninstallVersion(SecondName));
    if (!r.empty()) return r;
    TStringList lines;
    // A changes file without a line names no version.
    if (!plim::RowFileLines(plim::RowFile(Folder + "changes.txt"), lines) || lines.Count() == 0) return r;
    const std::string line = Trim(lines[0]);
    // The last blank-delimited word of the first trimmed line is taken as the version and
    // normalised by TPlimVersion.
    const std::string last = GetToken(line, TokenCount(line, " ") - 1, " ");
    return TPlimVersion(last).AsText();
}

}  // namespace

std::string GetFfdshowVersion() {
    // The registry revision is read only when no uninstall entry gives a version.
    std::string r = GetUninstallVersion("ffdshow");
    if (r.empty()) {
        DWORD revision = 0;
        if (ReadMachineDWord("SOFTWARE\\GNU\\ffdshow\\", "revision", revision)) {
            r = std::to_string(revision);
            // The revision is mapped by thresholds: 4500 gives "1.2.4500", 3500 gives "1.1.3500",
            // 3000 gives "1.0.3000"; a revision of 0 stays "0".
            if (r != "0") {
                if (revision > 4422) r = "1.2." + r;
                else if (revision > 3402) r = "1.1." + r;
                else r = "1.0." + r;
            }
        }
    }
    const std::string sysDir = framework::IncludeTrailingPathDelimiter(SpecialFolderDirectory(CSIDL_SYSTEM));
    // The fixed version of ff_vfw.dll in the system folder wins when its Release matches and the
    // found version's Minor is lower.
    const TPlimVersion d(WideToAnsi(GetFixedFileVersion(AnsiToWide(sysDir + "ff_vfw.dll"))));
    const TPlimVersion e(r);
    if (d.Release == e.Release && e.Minor < d.Minor) r = d.AsText();
    return r;
}

std::string GetHighestVersionSubfolder(const std::string& FileName) {
    std::string r;
    // By the wide name: the folder may have no ANSI spelling; a version name is ASCII.
    for (const std::wstring& folder : ListSubFoldersWide(plim::RowFile(ExtractFilePath(FileName)))) {
        const std::string c = ExtractFileBaseName(WideToAnsi(folder));
        // Starting from empty, each subfolder name that parses as a newer version replaces r, so
        // the highest wins, or empty without any.
        if (TPlimVersion(c).IsNewerThan(TPlimVersion(r))) r = c;
    }
    return r;
}

std::string GetJDownloaderVersion() { return GetUninstallVersion("JDownloader"); }
std::string GetMalwarebytesArVersion(const std::string& Folder) {
    return MalwarebytesVersion("Malwarebytes Anti-Ransomware version", Folder);
}
std::string GetMalwarebytesVersion(const std::string& Folder) {
    return MalwarebytesVersion("Malwarebytes version", Folder);
}
bool IsMalwarebytesInstalled() { return !GetUninstallVersion("Malwarebytes Anti-Malware").empty(); }

std::string GetOpenOfficeVersion() {
    std::string r = GetUninstallVersion("Apache OpenOffice");
    if (!r.empty()) return r;
    // Without the Apache entry, an entry whose name contains "openoffice" gives the version, its
    // Build set to the Release part of the exact "openoffice" entry.
    const TPlimVersion a(GetUninstallVersion("openoffice"));
    TPlimVersion b(UninstallVersionByNameContains("openoffice"));
    b.Build = a.Release;
    return b.AsText();
}

std::string GetLibreOfficeVersion() { return GetUninstallVersion("libreoffice"); }
std::string GetGimpVersion() {
    // A name-contains match without a "." is replaced by the exact-name entry's version.
    std::string r = UninstallVersionByNameContains("gimp");
    if (r.find('.') == std::string::npos) r = GetUninstallVersion("gimp");
    return r;
}
std::string GetGlimpseVersion() { return GetUninstallVersion("glimpse"); }
std::string GetVuzeVersion() { return GetUninstallVersion("Vuze"); }
std::string GetXvidVersion() {
    const std::string a = GetUninstallVersion("XVid");
    const std::string b = UninstallVersionByFirstWord("XVid");
    // The newer of the exact-name and first-word matches; on a tie, the first-word one.
    return TPlimVersion(a).IsNewerThan(TPlimVersion(b)) ? a : b;
}
std::string GetLaunchyVersion() { return UninstallSecondWordByFirstWord("launchy"); }
std::string GetAshampooSnapVersion() { return GetUninstallVersion("ashampoo snap"); }
std::string GetAshampooUndeleterVersion() { return GetUninstallVersion("ashampoo undeleter"); }
std::string GetCccpVersion() { return GetUninstallVersion("Combined Community Codec Pack"); }
std::string GetQuickTimeAlternativeVersion() { return UninstallVersionByNameContains("QuickTime Alternative"); }
std::string GetQtLiteVersion() { return UninstallVersionByNameContains("QT Lite"); }
// The two K-Lite probes split the entries by whether "64-bit" is in them.
std::string GetKLiteVersion() { return UninstallVersionWithout("K-Lite Codec Pack", "64-bit"); }
std::string GetKLite64Version() { return UninstallVersionWith("K-Lite Codec Pack", "64-bit"); }
std::string GetKLiteMegaVersion() { return GetUninstallVersion("K-Lite Mega Codec Pack"); }
std::string GetOpenHashTabVersion() { return GetUninstallVersion("OpenHashTab"); }
std::string GetHashTabVersion() { return GetUninstallVersion("HashTab"); }
std::string GetQtTabBarVersion() { return UninstallVersionByNameContains("QtTabBar"); }
std::string GetPaintNetVersion() { return UninstallVersionByFirstWord("Paint.NET"); }

// =============================================================================================
// File version text

namespace {

// V(x) padded with ".0" until it has at least four dot-parts.
std::string PadVersion(std::string s) {
    while (TokenCount(s, ".") < 4) s += ".0";
    return s;
}

// The fixed versions that step 5 of Reconcile treats as placeholders.
bool IsOneZeroVersion(const std::string& r) { return r == "1.0.0.0" || r == "1.0.0.1"; }

struct TPseudoVersion {
    const char* Key;
    std::string (*Probe)();
};

// HashTab is reported only when OpenHashTab gives no version, so the two are not both shown.
std::string HashTabUnlessOpen() { return GetOpenHashTabVersion().empty() ? GetHashTabVersion() : std::string(); }

// Pseudo file names that ResolveFileVersion matches exactly and case-sensitively, answering from
// the probe alone without touching any file.
const TPseudoVersion kPseudoVersions[] = {
    {"CCCP", GetCccpVersion},         {"QTA", GetQuickTimeAlternativeVersion}, {"QTL", GetQtLiteVersion},
    {"KLITE", GetKLiteVersion},       {"KLITE64", GetKLite64Version},          {"KLITEMEGA", GetKLiteMegaVersion},
    {"HASHTAB", HashTabUnlessOpen},   {"OPENHASHTAB", GetOpenHashTabVersion},  {"QTTABBAR", GetQtTabBarVersion},
};

// Runs a stage's rows; returns true when a row ended the resolution.
bool RunVersionRules(const std::vector<plim::TVersionRule>& Rules, plim::TVersionWork& W, bool StopOnResult) {
    // A row acts only when its Trigger holds; the stage ends on Stop, on a non-empty R when
    // StopOnResult is set, or after any ElseChain row fires.
    for (const auto& rule : Rules) {
        if (!rule.Trigger(W)) continue;
        rule.Action(W);
        if (W.Stop || (StopOnResult && !W.R.empty()) || rule.ElseChain) return true;
    }
    return false;
}

}  // namespace

// R holds the fixed version text on entry; each step sees the R set by the steps before it.
void plim::Reconcile(plim::TVersionWork& W) {
    std::string& R = W.R;
    const std::string& FV = W.Rec.FileVersion;
    const std::string& PV = W.Rec.ProductVersion;
    // 1. A FileVersion string more precise than the fixed version of the same major.minor.
    if (!FV.empty() && IsVersionString(FV)) {
        const std::string t = PadVersion(FV);
        if (TPlimVersion(t).IsNewerThan(TPlimVersion(R)) && TPlimVersion(t).HighPart() == TPlimVersion(R).HighPart())
            R = t;
    }
    // 2. A ProductVersion of the same major whose minor the fixed version spells differently.
    const bool notepadPP = StrContainsText("notepad++", W.Rec.ProductName);
    if (R.find('.') != std::string::npos && PV.find('.') != std::string::npos) {
        const std::string p = LeadingVersionNumber(PV);
        const TPlimVersion vr(R), vp(p);
        if (vr.HighPart() < vp.HighPart() && GetToken(R, 0, ".") == GetToken(p, 0, ".") &&
            GetToken(R, 1, ".") + GetToken(R, 2, ".") != GetToken(p, 1, ".") && !notepadPP)
            R = p;
        // An all-zero fixed version takes any product version whose high part is not zero.
        if (R == "0.0.0.0" && vp.HighPart() != 0) R = p;
    }
    // 3. Product and file version strings agree and are ahead of the fixed version.
    {
        const std::string p = LeadingVersionNumber(PV);
        const std::string f = LeadingVersionNumber(FV);
        const TPlimVersion s(R), vp(p), vf(f);
        if (vp.HighPart() == vf.HighPart() && vp.IsNewerThan(s) && !notepadPP && vp.IsValid() && vf.IsValid()) {
            // Of two agreeing strings the longer is kept; Total Commander also gets the fixed
            // version's Build appended when it is above 0.
            R = f.size() < p.size() ? p : f;
            if (StrContainsText("Total Commander", W.Product) && s.Build > 0) R += "." + std::to_string(s.Build);
        }
    }
    // 4. An old LimeWire names its version through its uninstaller.
    if (W.FileName.find("LimeWire") != std::string::npos && !R.empty() && R[0] == '1') {
        std::string uninstaller = W.Folder + "uninstall.exe";
        // The uninstaller itself never asks itself.
        if (!framework::SameText(uninstaller, W.FileName) && FileExistsNotEmpty(plim::WideFileName(uninstaller))) {
            std::string v;
            // This re-enters the version chain for the uninstaller under its own guard.
            GetFileVersionText(uninstaller, W.Product, W.Company, v, false);
            R = v;
        }
    }
    // 5. A placeholder fixed version gives way to the version strings.
    if (IsOneZeroVersion(R) && !FV.empty() && IsVersionString(FV)) R = PadVersion(LeadingVersionNumber(FV));
    if (IsOneZeroVersion(R)) {
        const std::string p = LeadingVersionNumber(PV);
        if (TPlimVersion(p).IsNewerThan(TPlimVersion(R))) R = p;
    }
    // 6. So does an empty one.
    if (R.compare(0, 5, "0.0.0") == 0) {
        // Reached for any R starting "0.0.0"; an empty R never is, since the comparison needs five
        // characters.
        const std::string p = LeadingVersionNumber(PV);
        if (TPlimVersion(p).IsNewerThan(TPlimVersion(R))) R = p;
    }
}

// Stages run in order: pseudo-keys, base-name probes, rows before the default, fixed version,
// refinements, descriptor fallback, string rows, reconciliation, last rows; finish writes back the
// version and FileName, which a sibling row may have replaced.
void ResolveFileVersion(std::string& FileName, std::string Product, std::string Company, std::string& Version) {
    plim::TVersionWork w;
    Version.clear();
    FileName = RedirectSystem32Path(FileName);
    // A pseudo-key returns the probe's answer at once, with FileName left as the key.
    for (const auto& pseudo : kPseudoVersions)
        if (FileName == pseudo.Key) {
            Version = pseudo.Probe();
            return;
        }

    w.FileName = FileName;
    w.Base = ExtractFileBaseName(FileName);
    w.Folder = ExtractFilePath(FileName);
    // Without a product, the displayed information is read; it may resolve versions in turn, and
    // TIdentGuard keeps that from looping on this file.
    if (Product.empty()) {
        TDisplayedFileInfo info;
        GetDisplayedFileInfo(FileName, info);
        Product = info.ProductName;
        Company = info.CompanyName;
    }
    w.Product = Product;
    w.Company = Company;

    auto finish = [&] {
        Version = w.R;
        FileName = w.FileName;
    };

    // Probes run only for an existing, non-empty file; every triggered probe acts, and a non-empty
    // result ends the chain.
    if (FileExistsNotEmpty(plim::WideFileName(FileName))) {
        for (const auto& probe : plim::kBaseNameProbes)
            if (probe.Trigger(w)) probe.Action(w);
        if (!w.R.empty()) return finish();
    }

    if (RunVersionRules(plim::kVersionRulesBeforeDefault, w, true)) return finish();

    try {
        w.R = plim::FixedVersionText(FileName);
    } catch (const std::exception&) {
        w.R.clear();
    }
    // The sentinel is cleared so the refinements treat a missing file as having no version.
    if (w.R == "File not found") w.R.clear();

    // Like the rows before the default, a refinement that leaves a version ends the chain.
    if (RunVersionRules(plim::kVersionRulesAfterDefault, w, true)) return finish();

    // With neither a fixed version nor a resource, a descriptor in the folder decides: its
    // versionNumber tag, or nothing, ends the chain either way.
    if (w.R.empty() && plim::VersionBlock(FileName).empty()) {
        const std::string descriptor = AirDescriptorPath(w.Folder);
        const std::wstring file = plim::RowFile(descriptor);
        if (plim::RowFileThere(file)) {
            TStringList lines;
            if (plim::RowFileLines(file, lines)) FindXmlTagValue("versionNumber", lines, w.R);
            return finish();
        }
    }

    // A failed read is ignored; the string rows and the reconciliation work on whatever Rec holds.
    try {
        ReadFileVersionInfo(FileName, w.Rec);
    } catch (const std::exception&) {
    }

    // An ElseChain row that fires skips the reconciliation and the last rows.
    if (RunVersionRules(plim::kVersionRulesOnStrings, w, false)) return finish();
    plim::Reconcile(w);
    // These rows end early only on Stop or an ElseChain row, and finish runs either way.
    RunVersionRules(plim::kVersionRulesAfterReconciliation, w, false);
    finish();
}

void GetFileVersionText(std::string& FileName, std::string Product, std::string Company, std::string& Version,
                        bool KeepRaw) {
    Version.clear();
    // The only failure below is the WOW64 query of the path redirection; the update check
    // then gets no version rather than an exception.
    try {
        // Keyed by the redirected path, so a nested request for the same file, through displayed
        // information or a second resolution of the same file, gets no version.
        const plim::TIdentGuard guard(plim::TIdentGuard::gkVersion, RedirectSystem32Path(FileName));
        if (!guard.Entered()) return;
        ResolveFileVersion(FileName, std::move(Product), std::move(Company), Version);
    } catch (const framework::Exception&) {
        Version.clear();
        return;
    }
    // Valid text is normalised through AsText unless KeepRaw; text TPlimVersion rejects is
    // returned as resolved.
    if (IsValidVersion(Version) && !KeepRaw) Version = TPlimVersion(Version).AsText();
}

// The narrowed name is a local copy, so a FileName the chain replaces is not passed back.
void GetFileVersionText(const std::wstring& FileName, std::string Product, std::string Company, std::string& Version,
                        bool KeepRaw) {
    const plim::TWidePath path(FileName);
    std::string file = path.Text();
    GetFileVersionText(file, std::move(Product), std::move(Company), Version, KeepRaw);
}
