// Installed-software look-ups over the Uninstall keys of HKLM, its Wow6432Node twin and
// HKCU; read-only.
#include <functional>
#include <string>
#include <vector>

#include "foundation/JoryRegistryText.h"
#include "foundation/JoryUtils.h"
#include "foundation/UnicodeUtils.h"
#include "foundation/Version.h"
#include "framework/Registry.h"
#include "framework/SysUtils.h"

using framework::AnsiToWide;
using framework::SameText;
using framework::TRegistry;
using framework::TStringList;
using jory_registry::IsStrValue;
using jory_registry::ReadText;
using jory_registry::StrValue;
using jory_registry::StrValueWide;

namespace {

// UninstallPath appends this straight after "SOFTWARE\\", so a view must end in a backslash; the
// empty view is the native path.
constexpr const char* kWow6432 = "Wow6432Node\\";

// The result always ends in a backslash, for example
// "SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" for the 32-bit view, so
// entry names can be appended directly.
std::string UninstallPath(const std::string& view) {
    return "SOFTWARE\\" + view + "Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
}

// On 64-bit Windows, KEY_WOW64_64KEY makes even a 32-bit build open the native view under the ""
// path, so the 32-bit installers' entries are reached only through the explicit Wow6432Node path.
REGSAM LookupAccess() { return KEY_READ | (Is64BitWindows() ? KEY_WOW64_64KEY : 0); }

// The HKLM views to scan: the native one, and the 32-bit installers' one on 64-bit Windows.
std::vector<std::string> MachineViews() {
    // The native view comes first, and MachineScan and FolderScan rely on that order: MachineScan
    // takes the first view's answer as is, and FolderScan stops at the first view that answers.
    std::vector<std::string> views{""};
    if (Is64BitWindows()) views.push_back(kWow6432);
    return views;
}

// DisplayVersion as text; absent, or stored as anything but a string, it is empty.
std::string DisplayVersion(const TRegistry& reg) {
    std::string version;
    // Without the ternary, a failed ReadText would return the string still empty, so the result is
    // the same either way.
    return ReadText(reg, "DisplayVersion", version) ? version : std::string();
}

using TEntryFn = std::function<void(const TRegistry& entry, const std::string& value)>;

// Calls Fn for each entry of one hive and view whose Required value is REG_SZ.
void ScanHive(HKEY hive, const std::string& view, const char* required, const TEntryFn& fn) {
    // Each scan opens its own TRegistry, so a scan leaves no key open behind it.
    TRegistry reg(hive, LookupAccess());
    const std::string path = UninstallPath(view);
    // A missing Uninstall key means fn is called for no entry, and the caller gets an empty
    // result.
    if (!reg.OpenKey(path, false)) return;
    // Entry names as stored: the ANSI spelling of a name outside the code page names no key.
    std::vector<std::wstring> names;
    // The names are collected before the loop because the loop closes the Uninstall key to open
    // each entry.
    reg.GetKeyNames(names);
    // The path is widened once so that each entry is opened by its wide name, which also reaches
    // names outside the code page.
    const std::wstring pathW = framework::AnsiToWide(path);
    for (const std::wstring& name : names) {
        // The registry holds one open key at a time, and each entry path is absolute from the
        // hive, not relative to the Uninstall key.
        reg.CloseKey();
        if (!reg.OpenKey(pathW + name + L"\\", false)) continue;
        // Entries whose required value is missing, or is stored as REG_EXPAND_SZ or any other
        // type, are skipped.
        if (!IsStrValue(reg, required)) continue;
        const std::string value = StrValue(reg, required);
        // fn gets the registry still open on the entry key, so match and candidate callbacks can
        // read the entry's other values.
        fn(reg, value);
    }
}

void KeepNewer(std::string& result, const std::string& candidate) {
    // The candidate replaces result only when TPlimVersion ranks it strictly newer, so on a tie
    // the earlier candidate stays.
    if (TPlimVersion(candidate).IsNewerThan(TPlimVersion(result))) result = candidate;
}

using TMatchFn = std::function<bool(const TRegistry& entry, const std::string& displayName)>;
using TCandidateFn = std::function<std::string(const TRegistry& entry, const std::string& displayName)>;

// Highest weighs candidates by version. Last keeps the candidate of the last matching entry in
// enumeration order, even when that candidate is empty.
enum class Keep { Highest, Last };

// One hive: the highest candidate, or the last match's.
std::string ScanFor(HKEY hive, const std::string& view, const TMatchFn& match, const TCandidateFn& candidate,
                    Keep keep, const char* required = "DisplayName") {
    std::string result;
    ScanHive(hive, view, required, [&](const TRegistry& entry, const std::string& value) {
        if (!match(entry, value)) return;
        const std::string c = candidate(entry, value);
        if (keep == Keep::Highest)
            KeepNewer(result, c);
        else
            result = c;
    });
    // The result is empty when no entry matched.
    return result;
}

// HKLM, both views, the 32-bit view's answer taking over when it is a newer version.
std::string MachineScan(const TMatchFn& match, const TCandidateFn& candidate, Keep keep) {
    std::string result;
    bool first = true;
    for (const std::string& view : MachineViews()) {
        const std::string r = ScanFor(HKEY_LOCAL_MACHINE, view, match, candidate, keep);
        // Even with Keep::Last inside each view, the two views' answers are weighed by version:
        // the 32-bit view replaces the native answer only when KeepNewer ranks it newer.
        if (first)
            result = r;
        else
            KeepNewer(result, r);
        first = false;
    }
    return result;
}

// HKLM, the 32-bit view only when the native one gave nothing, then HKCU.
std::string FolderScan(const TMatchFn& match, const TCandidateFn& candidate, const char* required) {
    std::string result;
    for (const std::string& view : MachineViews()) {
        result = ScanFor(HKEY_LOCAL_MACHINE, view, match, candidate, Keep::Last, required);
        // An empty answer from a view counts as no match, so the next view is scanned. HKCU is
        // reached only when both HKLM views gave nothing.
        if (!result.empty()) return result;
    }
    return ScanFor(HKEY_CURRENT_USER, "", match, candidate, Keep::Last, required);
}

std::string VersionCandidate(const TRegistry& entry, const std::string&) {
    // The display name is ignored. For example, a DisplayVersion of "v2.0 " becomes "2.0".
    return TrimVersionPrefix(DisplayVersion(entry));
}

std::wstring WithTrailingDelimiter(std::wstring path) {
    // An empty path stays empty rather than becoming "\\".
    if (!path.empty() && path.back() != L'\\') path.push_back(L'\\');
    return path;
}

// A folder as compared: with its trailing "\\", short names (of an existing folder) long.
std::wstring ComparedFolder(const std::wstring& folder) {
    std::wstring path = WithTrailingDelimiter(folder);
    if (path.find(L'~') == std::wstring::npos) return path;  // every generated short name has one
    // The first call returns the buffer size the long form needs, terminator included. It returns
    // 0 when the path cannot be resolved, and the path is then compared as given.
    const DWORD n = GetLongPathNameW(path.c_str(), nullptr, 0);
    if (n == 0) return path;
    std::wstring full(n, L'\0');
    const DWORD m = GetLongPathNameW(path.c_str(), full.data(), n);
    // The second call returns the length without the terminator. A result of m >= n means the
    // buffer no longer fits, so the path is kept as given.
    if (m == 0 || m >= n) return path;
    full.resize(m);
    return WithTrailingDelimiter(full);
}

bool SameFolder(const std::wstring& stored, const std::wstring& folder) {
    // Only the stored side is normalised here; every caller passes folder already through
    // ComparedFolder. The final TRUE makes the ordinal comparison ignore case.
    const std::wstring a = ComparedFolder(stored);
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), folder.data(), static_cast<int>(folder.size()),
                                TRUE) == CSTR_EQUAL;
}

// Up to and including the last backslash; quotes and icon indexes stay.
std::wstring FolderPart(const std::wstring& path) {
    const size_t at = path.rfind(L'\\');
    // For example, "C:\\App\\app.exe" gives "C:\\App\\"; text without any backslash gives an empty
    // folder.
    return at == std::wstring::npos ? std::wstring() : path.substr(0, at + 1);
}

// Folder as ComparedFolder gives it: the stored paths are compared as they are stored.
bool InFolderForVersion(const TRegistry& entry, const std::wstring& folder) {
    // A REG_SZ InstallLocation decides alone, even when it does not match; DisPlayIcon and
    // UninstallString are consulted only when it is absent.
    if (IsStrValue(entry, "InstallLocation")) return SameFolder(StrValueWide(entry, "InstallLocation"), folder);
    if (IsStrValue(entry, "DisPlayIcon") && SameFolder(FolderPart(StrValueWide(entry, "DisPlayIcon")), folder))
        return true;
    return IsStrValue(entry, "UninstallString") &&
           SameFolder(FolderPart(StrValueWide(entry, "UninstallString")), folder);
}

// This is the same test as InFolderForVersion, minus the UninstallString fallback.
bool InFolderForName(const TRegistry& entry, const std::wstring& folder) {
    if (IsStrValue(entry, "InstallLocation")) return SameFolder(StrValueWide(entry, "InstallLocation"), folder);
    return IsStrValue(entry, "DisPlayIcon") && SameFolder(FolderPart(StrValueWide(entry, "DisPlayIcon")), folder);
}

// The last run of digits and dots of a display name ("Foo 2.5.1 Beta" -> "2.5.1").
std::string TrailingVersionRun(const std::string& s) {
    auto inSet = [](char c) { return (c >= '0' && c <= '9') || c == '.'; };
    // Worked example with "Foo 2.5.1 Beta": end steps back over " Beta" and stops after the "1".
    // start then steps back over "2.5.1" and stops at the blank. A name without digits or dots
    // gives an empty string.
    size_t end = s.size();
    while (end > 0 && !inSet(s[end - 1])) --end;
    size_t start = end;
    while (start > 0 && inSet(s[start - 1])) --start;
    return s.substr(start, end - start);
}

constexpr const char* kWordDelims = " -";

// The callers pass 0 for the first word.
std::string Word(const std::string& s, int n) { return GetToken(s, n, kWordDelims); }

std::string VersionForName(const std::string& name) {
    // HKLM only; GetUninstallVersion adds its HKCU fallback on top of this.
    return MachineScan([&](const TRegistry&, const std::string& dn) { return StrContainsText(name, dn); },
                       VersionCandidate, Keep::Highest);
}

}  // namespace

// For example, "v1.2 " gives "1.2".
std::string TrimVersionPrefix(const std::string& S) { return framework::Trim(StrRemovePrefixText(S, "v")); }

void ListInstalledSoftware(TStringList& Names, TStringList& Errors) {
    Names.Clear();
    Errors.Clear();
    // errorWhenMissing applies only to the Uninstall key itself; an entry that fails to open is
    // always recorded in Errors.
    auto listKey = [&](HKEY hive, const std::string& hiveName, const std::string& view, bool errorWhenMissing) {
        const std::string path = UninstallPath(view);
        TRegistry reg(hive, LookupAccess());
        if (!reg.OpenKey(path, false)) {
            if (errorWhenMissing) Errors.Add("Unable to open " + hiveName + "\\" + path);
            return;
        }
        std::vector<std::wstring> keys;
        reg.GetKeyNames(keys);
        const std::wstring pathW = framework::AnsiToWide(path);
        for (const std::wstring& key : keys) {
            reg.CloseKey();
            if (!reg.OpenKey(pathW + key + L"\\", false)) {
                Errors.Add("Unable to open " + hiveName + "\\" + path + framework::WideToAnsi(key));
                continue;
            }
            // An entry without a REG_SZ DisplayName is listed under its subkey name, converted to
            // ANSI.
            Names.Add(IsStrValue(reg, "DisplayName") ? StrValue(reg, "DisplayName") : framework::WideToAnsi(key));
        }
    };

    const std::string userPath = UninstallPath("");
    // The HKCU header and entries appear only when the key exists, so a user without one gets no
    // error. The HKLM headers below are added whether or not their keys open.
    if (TRegistry(HKEY_CURRENT_USER, LookupAccess()).KeyExists(userPath)) {
        Names.Add("HKEY_CURRENT_USER\\" + userPath);
        listKey(HKEY_CURRENT_USER, "HKEY_CURRENT_USER", "", true);
    }
    Names.Add("HKEY_LOCAL_MACHINE\\" + UninstallPath(""));
    listKey(HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE", "", true);
    Names.Add("HKEY_LOCAL_MACHINE\\" + UninstallPath(kWow6432));
    // On 32-bit Windows, a missing Wow6432Node key is expected and not an error, but its header
    // line is still listed.
    listKey(HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE", kWow6432, Is64BitWindows());
}

bool IsSoftwareInstalled(const std::string& Prefix) {
    TStringList names;
    TStringList errors;
    ListInstalledSoftware(names, errors);
    // The header lines are in Names as well, so they are tested against Prefix like entry names.
    for (int i = 0; i < names.Count(); ++i)
        if (StrStartsText(names[i], Prefix)) return true;
    return false;
}

std::string GetUninstallVersion(const std::string& Name) {
    // HKCU is consulted only when neither HKLM view yielded a version.
    std::string result = VersionForName(Name);
    if (result.empty())
        result = ScanFor(
            HKEY_CURRENT_USER, "", [&](const TRegistry&, const std::string& dn) { return StrContainsText(Name, dn); },
            VersionCandidate, Keep::Highest);
    return result;
}

std::string GetUninstallVersionInFolder(const std::string& Name, const std::string& Folder) {
    return GetUninstallVersionInFolder(Name, AnsiToWide(Folder));
}

std::string GetUninstallVersionInFolder(const std::string& Name, const std::wstring& Folder) {
    // An empty Folder disables the location test entirely. Otherwise Folder is normalised once, so
    // each entry normalises only its stored path.
    const std::wstring folder = Folder.empty() ? std::wstring() : ComparedFolder(Folder);
    const TMatchFn match = [&](const TRegistry& entry, const std::string& dn) {
        return StrContainsText(Name, dn) && (folder.empty() || InFolderForVersion(entry, folder));
    };
    std::string result = MachineScan(match, VersionCandidate, Keep::Highest);
    if (result.empty()) result = ScanFor(HKEY_CURRENT_USER, "", match, VersionCandidate, Keep::Highest);
    return result;
}

std::string GetUninstallDisplayNameForFolder(const std::string& Folder) {
    return GetUninstallDisplayNameForFolder(AnsiToWide(Folder));
}

std::string GetUninstallDisplayNameForFolder(const std::wstring& Folder) {
    const std::wstring folder = ComparedFolder(Folder);
    return FolderScan([&](const TRegistry& entry, const std::string&) { return InFolderForName(entry, folder); },
                      [](const TRegistry& entry, const std::string& dn) {
                          // When the entry has an Inno Setup icon group and the DisplayName begins
                          // with it, the group is returned. For example, DisplayName "Foo 2.1"
                          // with group "Foo" gives "Foo".
                          const std::string group = StrValue(entry, "Inno Setup: Icon Group");
                          if (!group.empty() && StrStartsText(dn, group)) return group;
                          return dn;
                      },
                      "DisplayName");
}

std::string GetUninstallPublisherForFolder(const std::string& Folder) {
    return GetUninstallPublisherForFolder(AnsiToWide(Folder));
}

std::string GetUninstallPublisherForFolder(const std::wstring& Folder) {
    const std::wstring folder = ComparedFolder(Folder);
    // Entries are selected by a REG_SZ Publisher instead of DisplayName, and ScanHive hands the
    // publisher text to both callbacks, so the candidate returns it unchanged.
    return FolderScan([&](const TRegistry& entry, const std::string&) { return InFolderForName(entry, folder); },
                      [](const TRegistry&, const std::string& publisher) { return publisher; }, "Publisher");
}

std::string UninstallVersionByNameContains(const std::string& Name) {
    return MachineScan([&](const TRegistry&, const std::string& dn) { return StrContainsText(Name, dn); },
                       [](const TRegistry&, const std::string& dn) { return TrailingVersionRun(dn); },
                       Keep::Highest);
}

std::string UninstallVersionByFirstWord(const std::string& Name) {
    // The first word must equal Name exactly, ignoring case. For example, "Foo-Bar 1.2" has first
    // word "Foo", because the hyphen is a delimiter.
    return MachineScan([&](const TRegistry&, const std::string& dn) { return SameText(Word(dn, 0), Name); },
                       [](const TRegistry&, const std::string& dn) { return TrailingVersionRun(dn); },
                       Keep::Highest);
}

std::string UninstallLastWordByNamePrefix(const std::string& Name) {
    return MachineScan(
        [&](const TRegistry&, const std::string& dn) { return StrStartsText(dn, Name); },
        [](const TRegistry&, const std::string& dn) {
            // This takes the last token; for example, "Foo Suite 7" gives "7".
            return framework::Trim(Word(dn, TokenCount(dn, kWordDelims) - 1));
        },
        Keep::Last);
}

std::string UninstallSecondWordByFirstWord(const std::string& Name) {
    // For example, "Foo 2024 Pro" gives "2024".
    return MachineScan([&](const TRegistry&, const std::string& dn) { return SameText(Word(dn, 0), Name); },
                       [](const TRegistry&, const std::string& dn) { return Word(dn, 1); }, Keep::Last);
}

std::string UninstallVersionWith(const std::string& Name, const std::string& Extra) {
    return MachineScan(
        [&](const TRegistry&, const std::string& dn) { return StrContainsText(Name, dn) && StrContainsText(Extra, dn); },
        VersionCandidate, Keep::Highest);
}

std::string UninstallVersionWithout(const std::string& Name, const std::string& Extra) {
    return MachineScan(
        [&](const TRegistry&, const std::string& dn) { return StrContainsText(Name, dn) && !StrContainsText(Extra, dn); },
        VersionCandidate, Keep::Highest);
}

std::string GetYamicsoftManagerVersion() {
    return ScanFor(
        HKEY_CURRENT_USER, "",
        [](const TRegistry& entry, const std::string& dn) {
            // This searches the native HKCU view only. Publisher must be REG_SZ and equal
            // "Yamicsoft" ignoring case. DisplayVersion need only exist, of any type, but
            // VersionCandidate reads it only when it is text.
            return IsStrValue(entry, "Publisher") && SameText(StrValue(entry, "Publisher"), "Yamicsoft") &&
                   StrContainsText("Manager", dn) && StrContainsText("Windows", dn) &&
                   entry.ValueExists("DisplayVersion");
        },
        VersionCandidate, Keep::Last);
}
