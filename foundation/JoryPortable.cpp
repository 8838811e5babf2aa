// Portable settings: settings.ini to and from the settings key, the company key, the
// per-user data folder and the clean-up of everything the program leaves in the profile.
#include "foundation/JoryUtils.h"

#include <shlobj.h>

#include <cstring>
#include <functional>
#include <vector>

#include "components/KitSysUtils.h"
#include "foundation/JoryRegistryText.h"
#include "foundation/JorySettingsFile.h"
#include "foundation/Log.h"
#include "foundation/UnicodeUtils.h"
#include "framework/Handles.h"
#include "framework/IniFile.h"
#include "framework/Registry.h"
#include "framework/SysUtils.h"

using framework::AnsiToWide;
using framework::IncludeTrailingPathDelimiter;
using framework::TRegistry;
using framework::TStringList;
using framework::WideToAnsi;
using jory_registry::StrValueWide;

using namespace jory_settings;

namespace {

constexpr const char* kCompanyFolder = "Quillmark\\";

// Path without its trailing delimiters; a drive root keeps its own ("C:\", "\\?\C:\").
std::wstring WithoutTrailingDelimiter(std::wstring path) {
    while (path.size() > 1 && (path.back() == L'\\' || path.back() == L'/')) {
        const size_t n = path.size();
        if (n >= 3 && path[n - 2] == L':' && (n == 3 || path.compare(0, 4, L"\\\\?\\") == 0)) break;
        path.pop_back();
    }
    return path;
}

// Where the file system really puts Path (links resolved), without "\\?\"; empty when it
// cannot be opened.
std::wstring FinalPath(const std::wstring& path) {
    framework::UniqueHandle h(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                          nullptr));
    if (!h) return std::wstring();
    const std::wstring p = framework::FinalPathOfHandle(h.get());
    if (p.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + p.substr(8);
    if (p.rfind(L"\\\\?\\", 0) == 0) return p.substr(4);
    return p;
}

// The full path in the form that lifts the 260-character limit ("\\?\C:\..." or
// "\\?\UNC\server\...").
std::wstring LongPathForm(const std::wstring& path) {
    if (path.rfind(L"\\\\?\\", 0) == 0) return path;
    std::wstring full = path;
    const DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (n > 0) {
        std::vector<wchar_t> buffer(n + 1);
        const DWORD m = GetFullPathNameW(path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
        if (m > 0 && m < buffer.size()) full.assign(buffer.data(), m);
    }
    if (full.rfind(L"\\\\.\\", 0) == 0) return full;  // a device path stays as it is
    if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

// The folder as the file system resolves it, so that "\\?\", 8.3 names, another drive
// letter for the same place and links above it all give one text; the expanded text when
// the folder cannot be opened. Always with a trailing delimiter.
std::wstring ResolvedFolder(const std::string& folder) {
    const std::wstring path = WithoutTrailingDelimiter(AnsiToWide(folder));
    std::wstring real = FinalPath(path);
    if (real.empty()) {
        real = LongPathForm(path).substr(4);
        if (real.rfind(L"UNC\\", 0) == 0) real = L"\\\\" + real.substr(4);
    }
    if (real.empty() || real.back() != L'\\') real += L'\\';
    return real;
}

// Path lies in Folder or is Folder itself; both end with a delimiter.
bool IsSameOrInsideW(const std::wstring& path, const std::wstring& folder) {
    return path.size() >= folder.size() &&
           CompareStringOrdinal(path.c_str(), static_cast<int>(folder.size()), folder.c_str(),
                                static_cast<int>(folder.size()), TRUE) == CSTR_EQUAL;
}

// The target is the executable's folder, holds it, or lies inside it, compared where the
// file system puts them.
bool TouchesExeFolder(const std::string& target, const std::string& exeFileName) {
    const std::string exeFolder = framework::ExtractFilePath(exeFileName);
    if (exeFolder.empty()) return false;
    const std::wstring exeReal = ResolvedFolder(exeFolder);
    const std::wstring targetReal = ResolvedFolder(target);
    return IsSameOrInsideW(exeReal, targetReal) || IsSameOrInsideW(targetReal, exeReal);
}

bool IsReparsePoint(const std::string& path) {
    const DWORD attr = GetFileAttributesW(LongPathForm(WithoutTrailingDelimiter(AnsiToWide(path))).c_str());
    return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool SameWide(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()),
                                TRUE) == CSTR_EQUAL;
}

// Deletes Folder's "*.<ext>" entries, recursing into matching folders, then Folder. An entry
// is touched only when the file system puts it where the folder's own name says: junctions,
// symbolic links and anything they lead to stay. Where the system cannot name a path (some
// cannot beyond 260 characters) the entry's reparse attribute decides alone.
void DeleteMatching(const std::wstring& folder, const std::wstring& ext) {
    const DWORD attr = GetFileAttributesW(folder.c_str());
    if (attr == INVALID_FILE_ATTRIBUTES || !(attr & FILE_ATTRIBUTE_DIRECTORY) || (attr & FILE_ATTRIBUTE_REPARSE_POINT))
        return;
    const std::wstring real = FinalPath(folder);
    std::vector<std::wstring> subFolders;
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileW((folder + L"\\*." + ext).c_str(), &data);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = data.cFileName;
            if (name == L"." || name == L"..") continue;
            if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;
            const std::wstring full = folder + L"\\" + name;
            if (!real.empty()) {
                const std::wstring entryReal = FinalPath(full);
                if (!entryReal.empty() && !SameWide(entryReal, real + L"\\" + name)) continue;
            }
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                subFolders.push_back(full);
                continue;
            }
            if (data.dwFileAttributes != FILE_ATTRIBUTE_ARCHIVE) SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_ARCHIVE);
            DeleteFileW(full.c_str());
        } while (FindNextFileW(h, &data));
        FindClose(h);
    }
    for (const std::wstring& sub : subFolders) DeleteMatching(sub, ext);
    RemoveDirectoryW(folder.c_str());
}

}  // namespace

namespace jory_settings {

std::string NameForLog(const std::string& name) {
    constexpr size_t kShown = 80;
    return name.size() <= kShown ? name : name.substr(0, kShown) + "... (" + std::to_string(name.size()) + " characters)";
}

}  // namespace jory_settings

void ImportIniSettings(const std::string& Name, const std::string& IniFileName, TStringList* Errors,
                       bool KeepKeyValues) {
    ImportIniSettings(Name, AnsiToWide(IniFileName), Errors, KeepKeyValues);
}

bool ExportIniSettings(const std::string& Name, const std::string& IniFileName, TKLog* Log) {
    return ExportIniSettings(Name, AnsiToWide(IniFileName), Log);
}

void ImportIniSettings(const std::string& Name, const std::wstring& IniFileName, TStringList* Errors,
                       bool KeepKeyValues) {
    TRegistry reg(HKEY_CURRENT_USER, KEY_ALL_ACCESS);
    if (!reg.OpenKey(ProductKey(Name), true)) return;
    const framework::TMemIniFile ini(IniFileName);
    const auto report = [&](const std::string& text) {
        if (Errors) Errors->Add("settings.ini: " + text);
    };
    if (!ini.Readable()) return report("cannot read " + ini.FileName() + "; nothing imported");
    // One entry the registry refuses (a name beyond its limits...) is left out alone.
    const auto import = [&](const std::string& name, const std::function<void()>& write) {
        if (KeepKeyValues && reg.ValueExists(name)) return;
        try {
            write();
        } catch (const framework::Exception&) {
            report("the entry \"" + NameForLog(name) + "\" cannot be imported; left out");
        }
    };
    std::vector<std::string> notAnsi;
    for (const auto& [name, value] : ini.ReadSectionEntries(kStringSection, &notAnsi))
        import(name, [&] { reg.WriteString(name, value); });
    for (const auto& [name, value] : ini.ReadSectionEntries(kDWordSection, &notAnsi))
        import(name, [&] { reg.WriteInteger(name, framework::StrToIntDef(value, 0)); });
    // The settings are ANSI text: such an entry would arrive as another text, and the export
    // would then write that over the file's own.
    for (const std::string& name : notAnsi)
        report("the entry \"" + NameForLog(name) + "\" holds characters the program cannot keep; left out");
}

bool ExportIniSettings(const std::string& Name, const std::wstring& IniFileName, TKLog* Log) {
    const auto error = [&](const std::string& text) {
        if (Log) Log->Add("settings.ini: " + text, 2);
    };
    try {
        TRegistry reg(HKEY_CURRENT_USER, KEY_READ | (Is64BitWindows() ? KEY_WOW64_64KEY : 0));
        if (!reg.OpenKey(ProductKey(Name), true)) return false;
        framework::TMemIniFile ini(IniFileName);
        if (!ini.Readable()) {
            error("cannot read " + ini.FileName() + "; left as it is");
            return false;
        }
        bool complete = true;
        const auto leaveOut = [&](const std::string& name, const char* why) {
            error("the value \"" + NameForLog(name) + "\" " + why + "; left out");
            complete = false;
        };
        const bool listed = reg.ForEachValue([&](const std::wstring& wideName, DWORD type,
                                                              const std::vector<BYTE>& data) {
            if (wideName.empty()) return;  // the key's default value has no entry name
            if (type != REG_SZ && type != REG_DWORD) return;
            std::string name;
            std::string text;
            // The program's settings are ANSI text: a character the code page cannot hold
            // would come back as another one.
            if (!framework::WideToAnsiExactly(wideName, name) ||
                (type == REG_SZ && !framework::WideToAnsiExactly(framework::RegStringDataWide(data), text)))
                return leaveOut(name, "holds characters the file cannot keep");
            if (type == REG_DWORD) {
                if (data.size() != sizeof(DWORD)) return leaveOut(name, "is no 32-bit number");
                int32_t number;
                std::memcpy(&number, data.data(), sizeof number);
                text = std::to_string(number);
            }
            if (!ini.WriteString(type == REG_SZ ? kStringSection : kDWordSection, name, text))
                leaveOut(name, "cannot be written as one line");
        });
        if (!listed) {
            error("cannot read the settings of " + Name);
            return false;
        }
        // The file is written once, with what could be written; what was left out stays
        // in the key, which the caller keeps then.
        std::string why;
        if (!ini.UpdateFile(&why)) {
            error("cannot write " + ini.FileName() + (why.empty() ? "" : ": " + why));
            return false;
        }
        return complete;
    } catch (const std::exception& E) {
        error(std::string("export failed (") + E.what() + ")");
        return false;
    }
}

std::wstring ProgramFileIdentity(const std::wstring& ExeFileName) {
    std::wstring path = FinalPath(ExeFileName);
    if (path.empty()) path = ExeFileName;
    CharUpperBuffW(path.data(), static_cast<DWORD>(path.size()));
    return path;
}

bool SameProgramFile(const std::wstring& A, const std::wstring& B) {
    if (A.empty() || B.empty()) return false;
    // Another spelling of the same file (a short name, a link) is the same program.
    return SameWide(A, B) || ProgramFileIdentity(A) == ProgramFileIdentity(B);
}

std::wstring ReadCompanyValue(const std::string& Name) {
    TRegistry reg(HKEY_CURRENT_USER, KEY_READ);
    if (Name.empty() || !reg.OpenKey(kCompanyKey, false)) return std::wstring();
    return StrValueWide(reg, Name.c_str());
}

bool SettingsKeyIsNewer(const std::string& Name, const std::wstring& ExeFileName) {
    return !ExeFileName.empty() && SameProgramFile(ReadCompanyValue(Name), ExeFileName);
}

void DeleteProductSettingsKey(const std::string& Name) {
    if (Name.empty()) return;  // would name the company key itself
    TRegistry reg(HKEY_CURRENT_USER, KEY_ALL_ACCESS);
    reg.DeleteKey(ProductKey(Name));
}

void WriteCompanyValue(const std::string& Name, const std::wstring& Data) {
    try {
        TRegistry reg(HKEY_CURRENT_USER, KEY_ALL_ACCESS);
        if (reg.OpenKey(kCompanyKey, true)) reg.WriteString(Name, Data);
    } catch (const framework::Exception&) {
    }
}

void DeleteCompanyValue(const std::string& Name) {
    TRegistry reg(HKEY_CURRENT_USER, KEY_ALL_ACCESS);
    if (reg.OpenKey(kCompanyKey, true)) reg.DeleteValue(Name);
}

void DeleteCompanyKeyIfEmpty() {
    TRegistry reg(HKEY_CURRENT_USER, KEY_ALL_ACCESS);
    if (!reg.OpenKey(kCompanyKey, false)) return;
    if (reg.HasSubKeys()) return;
    TStringList values;
    if (!reg.GetValueNames(values) || values.Count() > 0) return;
    reg.CloseKey();
    reg.DeleteKey(kCompanyKey);
}

std::string GetUserDataFolder(const std::string& Name) {
    if (Name.empty()) return std::string();
    const std::string appData = SpecialFolderDirectory(CSIDL_APPDATA);
    if (appData.empty()) return std::string();
    return appData + "\\" + kCompanyFolder + Name + "\\";
}

std::string GetDataFolder(const std::string& ExeFileName, const std::string& Name, std::string* Problem) {
    std::string result = IncludeTrailingPathDelimiter(framework::ExtractFilePath(ExeFileName));
    // Read wide: a profile folder the code page cannot spell is still the user's.
    const std::wstring appData = SpecialFolderDirectoryWide(CSIDL_APPDATA);
    if (appData.empty()) return result;
    const std::wstring company = appData + L"\\" + AnsiToWide(kCompanyFolder);
    const std::wstring product = company + AnsiToWide(Name);
    // The log and the link file are opened by ANSI names: only text that reaches the folder
    // will do. The names below the application-data folder are the code page's own, so the
    // folder's text is known before anything is made; without one nothing is made, for the
    // close, which finds the folders by that text, could not remove them.
    std::string appDataText;
    if (!framework::TryPathForAnsiApi(appData, appDataText)) {
        if (Problem)
            *Problem = "The data folder " + WideToAnsi(product) +
                       " has no name the ANSI code page can spell (no short names on its volume)";
        return result;
    }
    SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
    CreateDirectoryWide(company, &security);
    CreateDirectoryWide(product, &security);
    if (!DirectoryExistsWide(product)) return result;
    return appDataText + "\\" + kCompanyFolder + Name + "\\";
}

bool DeleteDataFolder(const std::string& ExeFileName, const std::string& Name) {
    const std::string appData = SpecialFolderDirectory(CSIDL_APPDATA);
    if (appData.empty()) return false;
    return DeleteDataFolderIn(appData, ExeFileName, Name);
}

bool DeleteDataFolderIn(const std::string& AppData, const std::string& ExeFileName, const std::string& Name) {
    if (AppData.empty() || Name.empty()) return false;
    const std::string company = framework::ExcludeTrailingPathDelimiter(AppData) + "\\" + kCompanyFolder;
    const std::string folder = company + Name + "\\";
    if (TouchesExeFolder(folder, framework::ExpandFileName(ExeFileName))) return false;
    // A link anywhere between the application-data folder and the data folder may lead into
    // anybody's files: only a folder the program made itself is deleted.
    if (IsReparsePoint(company) || IsReparsePoint(folder)) return false;
    if (!DirectoryExistsWide(AnsiToWide(folder))) return false;
    return DeleteFilesAndFolder(folder, "*");
}

void RemoveCompanyDataFolderIfEmpty() {
    const std::string appData = SpecialFolderDirectory(CSIDL_APPDATA);
    if (appData.empty()) return;
    const std::string company = appData + "\\" + kCompanyFolder;
    TStringList subFolders;
    ListSubFolders(company, subFolders);
    if (subFolders.Count() == 0) RemoveDirectoryW(AnsiToWide(company).c_str());
}

bool DeleteFilesAndFolder(const std::string& Folder, const std::string& Ext) {
    const std::string folder = framework::ExcludeTrailingPathDelimiter(Folder);
    if (folder.empty() || Ext.empty()) return false;
    // Never the program's own folder, one that holds it or one inside it, however the path
    // is spelt.
    if (TouchesExeFolder(folder, framework::GetModuleFileNameText())) return false;
    if (IsReparsePoint(folder)) return false;
    // The walk uses the long form: a tree deeper than 260 characters goes as well.
    DeleteMatching(LongPathForm(AnsiToWide(folder)), AnsiToWide(Ext));
    return true;
}

std::string CleanVirtualStore(const std::string& ExeFolder) {
    const std::string localAppData = SpecialFolderDirectory(CSIDL_LOCAL_APPDATA);
    if (localAppData.empty() || ExeFolder.size() < 3) return std::string();
    const std::string path = localAppData + "\\" + "VirtualStore\\" + ExeFolder.substr(3);
    if (!DirectoryExistsWide(AnsiToWide(path))) return std::string();
    DeleteFilesAndFolder(path, "SPK");
    return path;
}
