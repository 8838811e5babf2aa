/*
 * Implements the string and file helpers declared in UnicodeUtils.h. The choice between the wide
 * and ANSI file APIs is one process-wide flag, UseWideFileApi. It is detected on first use and set
 * again by InitUnicodeUtils. The Find, Create and Version wrappers branch on it, and convert paths
 * with the code page when they take the ANSI route. Folder walks all go through WalkEntries. It
 * searches one folder with WOW64 redirection off, hands each entry to a callback, and then walks
 * into the real subfolders the callback accepted. WalkFolder adapts it to the list-based ANSI
 * walkers, and FindFilesWide and ListSubFoldersWide adapt it to wide vectors.
 */
#include "foundation/UnicodeUtils.h"

#include <ole2.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "foundation/JoryUtils.h"
#include "framework/Handles.h"
#include "framework/SysUtils.h"
#include "framework/VersionResource.h"

using framework::AnsiToWide;
using framework::SameText;
using framework::WideToAnsi;

// ---------------------------------------------------------------------------------------------
// Start-up

bool DetectWideFileApi() {
    char windows[1024] = {};
    const UINT n = GetWindowsDirectoryA(windows, sizeof windows);
    // GetWindowsDirectoryA returns 0 on failure and the needed size when the buffer is too small,
    // so n >= 1024 means a cut-off path; either way the wide API is reported absent.
    if (n == 0 || n >= sizeof windows) return false;
    const std::wstring pattern = AnsiToWide(framework::IncludeTrailingPathDelimiter(windows) + "*.*");
    WIN32_FIND_DATAW data;
    const HANDLE h = FindFirstFileW(pattern.c_str(), &data);
    // A search that finds something in the Windows folder shows FindFirstFileW is real; the entry
    // itself is not used, only the handle is closed.
    if (h == INVALID_HANDLE_VALUE) return false;
    FindClose(h);
    return true;
}

bool& UseWideFileApi() {
    // A function-local static: detection runs on the first call from any caller, and returning a
    // reference lets InitUnicodeUtils overwrite the choice.
    static bool wide = DetectWideFileApi();
    return wide;
}

void InitUnicodeUtils() {
    // The static's initializer runs once per process, so later calls neither call OleInitialize
    // again nor detect again.
    static const bool done = [] {
        OleInitialize(nullptr);
        UseWideFileApi() = DetectWideFileApi();
        return true;
    }();
    (void)done;
}

// ---------------------------------------------------------------------------------------------
// Text

bool StrContainsText(const std::string& Sub, const std::string& S) {
    // An empty Sub counts as not contained, although find would match it at position 0.
    if (Sub.empty()) return false;
    // Both sides are lowered with AnsiLowerCase, then searched byte by byte.
    return framework::AnsiLowerCase(S).find(framework::AnsiLowerCase(Sub)) != std::string::npos;
}

std::string StrLeft(const std::string& S, int N) {
    if (N <= 0) return std::string();
    // substr clamps the count, so an N past the end gives all of S.
    return S.substr(0, static_cast<size_t>(N));
}

std::string StrRight(const std::string& S, int N) {
    if (N <= 0) return std::string();
    const size_t n = static_cast<size_t>(N);
    // When n reaches the size, S comes back whole; otherwise the last n characters, so
    // StrRight("abcd", 2) is "cd".
    return n >= S.size() ? S : S.substr(S.size() - n);
}

bool StrStartsText(const std::string& S, const std::string& Prefix) {
    // Compares the first Prefix.size() characters of S ignoring case: StrStartsText("Setup.exe",
    // "SET") compares "Set" with "SET".
    return SameText(StrLeft(S, static_cast<int>(Prefix.size())), Prefix);
}

bool StrEndsText(const std::string& S, const std::string& Suffix) {
    return SameText(StrRight(S, static_cast<int>(Suffix.size())), Suffix);
}

bool StrStartsStr(const std::string& S, const std::string& Prefix) {
    // The case-sensitive twin of StrStartsText.
    return StrLeft(S, static_cast<int>(Prefix.size())) == Prefix;
}

std::string StrRemovePrefixText(const std::string& S, const std::string& Prefix) {
    // The size check keeps substr in range; a match removes exactly Prefix.size() characters.
    if (S.size() >= Prefix.size() && StrStartsText(S, Prefix)) return S.substr(Prefix.size());
    return S;
}

std::string StrRemoveSuffixText(const std::string& S, const std::string& Suffix) {
    if (S.size() >= Suffix.size() && StrEndsText(S, Suffix)) return S.substr(0, S.size() - Suffix.size());
    return S;
}

std::string StrBefore(const std::string& S, const std::string& Sub) {
    const size_t at = S.find(Sub);
    // Without Sub in S the whole S comes back, as in StrAfter; an empty Sub matches at 0, giving
    // "" here and S in StrAfter.
    return at == std::string::npos ? S : S.substr(0, at);
}

std::string StrAfter(const std::string& S, const std::string& Sub) {
    const size_t at = S.find(Sub);
    return at == std::string::npos ? S : S.substr(at + Sub.size());
}

int TokenCount(const std::string& S, const std::string& Delims) {
    if (S.empty()) return 0;
    // Counts delimiters, not tokens with content: "a,,b" with "," gives 3, matching the indices
    // GetToken accepts.
    int n = 1;
    for (char c : S)
        if (Delims.find(c) != std::string::npos) ++n;
    return n;
}

std::string GetToken(const std::string& S, int N, const std::string& Delims) {
    if (N < 0) return std::string();
    int index = 0;
    size_t start = 0;
    // Runs up to i == S.size() so the end of S closes the last token just like a delimiter.
    for (size_t i = 0; i <= S.size(); ++i) {
        if (i == S.size() || Delims.find(S[i]) != std::string::npos) {
            // Trace "a,,b": N=0 gives "a", N=1 the empty text between the commas, N=2 "b"; any N
            // past the last token falls through to the empty result.
            if (index == N) return S.substr(start, i - start);
            ++index;
            start = i + 1;
        }
    }
    return std::string();
}

std::string StripTrailingUrls(const std::string& S) {
    // Drops trailing "http://" and "https://" words one after the other, trimming after each,
    // until the last word is none (or only one word is left). Works on a window of S so that a
    // text of many such words costs one pass, not one copy per word.
    size_t begin = 0, end = S.size();
    // Any control character or blank is trimmed, though only a plain space separates words.
    auto isSpace = [&S](size_t i) { return static_cast<unsigned char>(S[i]) <= ' '; };
    for (;;) {
        size_t blank = std::string::npos;
        // Finds the last space inside the window; begin and end only move inward as words are
        // dropped.
        for (size_t i = end; i > begin; --i)
            if (S[i - 1] == ' ') {
                blank = i - 1;
                break;
            }
        if (blank == std::string::npos) break;  // a single word is never changed
        const std::string head = S.substr(blank + 1, std::min<size_t>(end - blank - 1, 8));
        if (!StrStartsText(head, "http://") && !StrStartsText(head, "https://")) break;
        // The word and the blanks before it leave the window; leading blanks are trimmed too, but
        // only once some word has been dropped.
        end = blank;
        while (end > begin && isSpace(end - 1)) --end;
        while (begin < end && isSpace(begin)) ++begin;
    }
    // An untouched window returns S itself rather than a substring.
    return begin == 0 && end == S.size() ? S : S.substr(begin, end - begin);
}

std::string UrlEncode(const std::string& S) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Three output bytes per input byte is the worst case, so out never has to grow inside the
    // loop.
    out.reserve(S.size() * 3);
    for (const char ch : S) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == ' ') {
            out += "%20";
        } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                   c == '-' || c == '.' || c == '_') {
            out += ch;
        } else {
            out += '%';
            // High nibble first, then low: '/' (0x2F) becomes "%2F", a byte 0xC3 becomes "%C3".
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string ExtractFileBaseName(const std::string& Path) {
    const std::string name = framework::ExtractFileName(Path);
    // The dot is looked for in the file name only, so a dot in a folder name never cuts the
    // result.
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string BoolToYesNo(bool B) { return B ? "Yes" : "No"; }

int32_t IntMax(int32_t A, int32_t B) { return A > B ? A : B; }

// ---------------------------------------------------------------------------------------------
// Files

HANDLE FindFirstFileWide(const std::wstring& PathW, WIN32_FIND_DATAW& FindDataW) {
    if (UseWideFileApi()) return FindFirstFileW(PathW.c_str(), &FindDataW);
    WIN32_FIND_DATAA a;
    const HANDLE h = FindFirstFileA(WideToAnsi(PathW).c_str(), &a);
    if (h == INVALID_HANDLE_VALUE) return h;
    // Fields not copied below stay zero.
    std::memset(&FindDataW, 0, sizeof FindDataW);
    FindDataW.dwFileAttributes = a.dwFileAttributes;
    FindDataW.ftCreationTime = a.ftCreationTime;
    FindDataW.ftLastAccessTime = a.ftLastAccessTime;
    FindDataW.ftLastWriteTime = a.ftLastWriteTime;
    FindDataW.nFileSizeHigh = a.nFileSizeHigh;
    FindDataW.nFileSizeLow = a.nFileSizeLow;
    FindDataW.dwReserved0 = a.dwReserved0;
    FindDataW.dwReserved1 = a.dwReserved1;
    // Names are converted with the system ANSI page; the forced terminators that follow keep both
    // arrays terminated whatever the conversion wrote.
    MultiByteToWideChar(CP_ACP, 0, a.cFileName, -1, FindDataW.cFileName, MAX_PATH);
    MultiByteToWideChar(CP_ACP, 0, a.cAlternateFileName, -1, FindDataW.cAlternateFileName, 14);
    FindDataW.cFileName[MAX_PATH - 1] = L'\0';
    FindDataW.cAlternateFileName[13] = L'\0';
    return h;
}

namespace {

// The follow-up of FindFirstFileWide, through the same API family.
BOOL FindNextFileWide(HANDLE h, WIN32_FIND_DATAW& data) {
    if (UseWideFileApi()) return FindNextFileW(h, &data);
    WIN32_FIND_DATAA a;
    if (!FindNextFileA(h, &a)) return FALSE;
    // Only attributes, size and long name are refreshed here; times, reserved fields and short
    // name keep earlier values, and the walkers in this file read only attributes and name.
    data.dwFileAttributes = a.dwFileAttributes;
    data.nFileSizeHigh = a.nFileSizeHigh;
    data.nFileSizeLow = a.nFileSizeLow;
    MultiByteToWideChar(CP_ACP, 0, a.cFileName, -1, data.cFileName, MAX_PATH);
    data.cFileName[MAX_PATH - 1] = L'\0';
    return TRUE;
}

// Finds the first match of a path; false when nothing matches.
bool FindOne(const std::wstring& path, WIN32_FIND_DATAW& data) {
    // Only whether the first find succeeded matters; data keeps what that find filled in.
    framework::UniqueFindHandle h(FindFirstFileWide(path, data));
    return h.valid();
}

// A search pattern rather than a name (the "\\?\" long-path prefix aside).
bool HasWildcard(const std::wstring& path) {
    const size_t start = path.rfind(L"\\\\?\\", 0) == 0 ? 4 : 0;
    return path.find_first_of(L"*?", start) != std::wstring::npos;
}

}  // namespace

bool FileExistsWide(const std::wstring& PathW) {
    // A pattern could let the find match some other file, so it is refused; a found folder does
    // not count as a file.
    if (PathW.empty() || HasWildcard(PathW)) return false;
    WIN32_FIND_DATAW data;
    return FindOne(PathW, data) && !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirectoryExistsWide(const std::wstring& PathW) {
    // "\\?\C:\" and "\\?\C:" are drive roots as well.
    if (PathW.rfind(L"\\\\?\\", 0) == 0 && PathW.size() >= 6 && PathW.size() <= 7 && PathW[5] == L':')
        return DirectoryExistsWide(PathW.substr(4));
    const size_t n = PathW.size();
    // A drive root cannot be found by a search, so GetDriveTypeA is asked instead; the low byte of
    // the wide letter builds the ANSI root such as "C:\".
    if ((n == 2 && PathW[1] == L':') || (n == 3 && PathW[1] == L':' && PathW[2] == L'\\')) {
        const char root[4] = {static_cast<char>(PathW[0] & 0xFF), ':', '\\', '\0'};
        // DRIVE_UNKNOWN (0) and DRIVE_NO_ROOT_DIR (1): no such drive.
        return GetDriveTypeA(root) > DRIVE_NO_ROOT_DIR;
    }
    // Empty paths and patterns are never folders.
    if (PathW.empty() || HasWildcard(PathW)) return false;
    // A search for "folder\" finds nothing: look for the folder itself.
    std::wstring path = PathW;
    while (path.size() > 1 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
    // Stripping can turn "C:\\" into "C:", which goes back through the root branch; a lone "\"
    // survives because the loop keeps at least one character. "D:\data\" is searched as "D:\data".
    if (path.size() == 2 && path[1] == L':') return DirectoryExistsWide(path);
    WIN32_FIND_DATAW data;
    return FindOne(path, data) && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

BOOL CreateDirectoryWide(const std::wstring& PathW, LPSECURITY_ATTRIBUTES Security) {
    // The ANSI call gets the path without any prefix, converted with the code page.
    if (!UseWideFileApi()) return CreateDirectoryA(WideToAnsi(PathW).c_str(), Security);
    std::wstring path;
    // A path already prefixed stays as it is, \\server\share becomes \\?\UNC\server\share, and
    // C:\x becomes \\?\C:\x.
    if (PathW.rfind(L"\\\\?\\", 0) == 0)
        path = PathW;
    else if (PathW.rfind(L"\\\\", 0) == 0)
        path = L"\\\\?\\UNC\\" + PathW.substr(2);
    else
        path = L"\\\\?\\" + PathW;
    return CreateDirectoryW(path.c_str(), Security);
}

DWORD GetFileVersionInfoSizeWide(const std::wstring& PathW, DWORD* Handle) {
    if (UseWideFileApi()) return GetFileVersionInfoSizeW(PathW.c_str(), Handle);
    return GetFileVersionInfoSizeA(WideToAnsi(PathW).c_str(), Handle);
}

BOOL GetFileVersionInfoWide(const std::wstring& PathW, DWORD Handle, DWORD Len, void* Data) {
    if (UseWideFileApi()) return GetFileVersionInfoW(PathW.c_str(), Handle, Len, Data);
    return GetFileVersionInfoA(WideToAnsi(PathW).c_str(), Handle, Len, Data);
}

std::wstring FixedVersionOfBlock(const std::string& Block) {
    // A root value shorter than the fixed block, or reaching past the root, holds no version
    // (only part of one would be read, the rest would be whatever lay behind it).
    VS_FIXEDFILEINFO fixed;
    if (!framework::VersionFixedInfo(Block, fixed, false)) return std::wstring();
    wchar_t text[64];
    std::swprintf(text, 64, L"%u.%u.%u.%u", HIWORD(fixed.dwFileVersionMS), LOWORD(fixed.dwFileVersionMS),
                  HIWORD(fixed.dwFileVersionLS), LOWORD(fixed.dwFileVersionLS));
    return text;
}

std::wstring GetFixedFileVersion(const std::wstring& PathW) {
    // Callers must tell this text apart from a real version; every other failure gives an empty
    // text.
    if (!FileExistsWide(PathW)) return L"File not found";
    std::string block;
    if (UseWideFileApi()) {
        if (!framework::ReadVersionResource(PathW, block)) return std::wstring();
    } else {
        // The ANSI branch first checks that the version data lies inside the file, then asks the
        // size, fills a buffer of exactly that size and checks the block before parsing it.
        if (!framework::VersionDataInsideFile(PathW)) return std::wstring();
        DWORD handle = 0;
        const DWORD size = GetFileVersionInfoSizeWide(PathW, &handle);
        if (size == 0) return std::wstring();
        block.assign(size, '\0');
        // Checked as the wide read checks it before anything is asked of it.
        if (!GetFileVersionInfoWide(PathW, handle, size, block.data()) || !framework::VersionResourceIsSound(block))
            return std::wstring();
    }
    return FixedVersionOfBlock(block);
}

int64_t GetFileSizeByFind(const std::wstring& PathW) {
    WIN32_FIND_DATAW data;
    if (!FindOne(PathW, data)) return 0;
    // The high and low halves combine into 64 bits; a path that is not found reports 0, the same
    // as an empty file.
    return static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
}

int64_t GetFileSize64(const std::wstring& PathW) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    // Called with the wide path whatever UseWideFileApi says; on failure the find-based size,
    // which does follow the switch, is tried.
    if (GetFileAttributesExW(PathW.c_str(), GetFileExInfoStandard, &data))
        return static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
    return GetFileSizeByFind(PathW);
}

bool FileExistsNotEmpty(const std::wstring& PathW) {
    // Redirection is off for both checks and back on before returning; the result is held in a
    // local so the restoring call comes last.
    DisableWow64Redirection(true);
    const bool result = FileExistsWide(PathW) && GetFileSize64(PathW) > 0;
    DisableWow64Redirection(false);
    return result;
}

// ---------------------------------------------------------------------------------------------
// Folder walkers

namespace {

// The two Tree kinds descend into subfolders; the others list one folder only.
enum class Walk { ExtTree, NameTree, Name, Files, SubFolders };

// One search of a folder for both name forms: Visit gets each entry (not "." and "..") and
// its full wide path, and answers whether to walk into it afterwards. A link may lead back up
// the tree: only real folders are walked into.
void WalkEntries(const std::wstring& folder,
                 const std::function<bool(const WIN32_FIND_DATAW&, const std::wstring&)>& visit) {
    // An empty folder gives the bare pattern "*".
    const std::wstring base = folder.empty() || folder.back() == L'\\' ? folder : folder + L'\\';
    std::vector<std::wstring> subFolders;
    {
        // Both are undone however the loop is left: a list that refuses an entry throws.
        const TWow64RedirectionOff redirectionOff;
        WIN32_FIND_DATAW data;
        const framework::UniqueFindHandle h(FindFirstFileWide(base + L"*", data));
        if (h) {
            do {
                const std::wstring name = data.cFileName;
                if (name == L"." || name == L"..") continue;
                const std::wstring full = base + name;
                // A folder is walked into only when visit says yes, it is no reparse point and it
                // still tests as a directory.
                if (visit(data, full) && !(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
                    DirectoryExistsWide(full))
                    subFolders.push_back(full);
            } while (FindNextFileWide(h.get(), data));
        }
    }
    // Subfolders are walked after the block has closed the search and restored redirection, so a
    // folder's own entries all come first: A\x, A\B, A\y, then B's contents.
    for (const std::wstring& sub : subFolders) WalkEntries(sub, visit);
}

void WalkFolder(const std::string& folder, Walk kind, const std::string& key, framework::TStringList& list) {
    const std::string base = framework::IncludeTrailingPathDelimiter(folder);
    const std::wstring baseW = AnsiToWide(base);
    const bool tree = kind == Walk::ExtTree || kind == Walk::NameTree;
    WalkEntries(baseW, [&](const WIN32_FIND_DATAW& data, const std::wstring& fullW) {
        std::string name;
        // spelled is false when a name has no exact ANSI form.
        const bool spelled = framework::WideToAnsiExactly(data.cFileName, name);
        // The folder's own text (its short form, say) and the names below it.
        const std::string full = base + WideToAnsi(fullW.substr(baseW.size()));
        const bool isDir = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        switch (kind) {
            case Walk::ExtTree:
                // Extension and name compare ignoring case; folders never match the two tree
                // kinds.
                if (!isDir && SameText(framework::ExtractFileExt(name), key)) list.Add(full);
                break;
            case Walk::NameTree:
                if (!isDir && SameText(name, key)) list.Add(full);
                break;
            case Walk::Name:
                // Name checks existence with the ANSI file test, while Files and SubFolders use
                // the wide tests on the converted path.
                if (framework::FileExists(full) && SameText(name, key)) list.Add(full);
                break;
            case Walk::Files:
                if (FileExistsWide(AnsiToWide(full))) list.Add(full);
                break;
            case Walk::SubFolders:
                if (DirectoryExistsWide(AnsiToWide(full))) list.Add(full);
                break;
        }
        // A folder the code page cannot spell is not reached by ANSI paths.
        return tree && spelled;
    });
}

}  // namespace

std::vector<std::wstring> FindFilesWide(const std::wstring& Folder, bool Tree, const std::wstring& Name) {
    std::vector<std::wstring> files;
    WalkEntries(Folder, [&](const WIN32_FIND_DATAW& data, const std::wstring& full) {
        // CompareStringOrdinal with TRUE compares ordinally, ignoring case; an empty Name takes
        // every file.
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
            (Name.empty() || CompareStringOrdinal(data.cFileName, -1, Name.c_str(), -1, TRUE) == CSTR_EQUAL))
            files.push_back(full);
        // Tree decides descent for every entry alike.
        return Tree;
    });
    return files;
}

std::vector<std::wstring> ListSubFoldersWide(const std::wstring& Folder) {
    std::vector<std::wstring> folders;
    WalkEntries(Folder, [&](const WIN32_FIND_DATAW&, const std::wstring& full) {
        if (DirectoryExistsWide(full)) folders.push_back(full);
        // Answering false keeps the walk to one level.
        return false;
    });
    return folders;
}

void FindFilesByExtTree(const std::string& Folder, const std::string& Ext, framework::TStringList& List) {
    WalkFolder(Folder, Walk::ExtTree, Ext, List);
}

void FindFilesByNameTree(const std::string& Folder, const std::string& Name,
                         framework::TStringList& List) {
    WalkFolder(Folder, Walk::NameTree, Name, List);
}

void FindFilesByName(const std::string& Folder, const std::string& Name, framework::TStringList& List) {
    WalkFolder(Folder, Walk::Name, Name, List);
}

void ListFilesInFolder(const std::string& Folder, framework::TStringList& List) {
    WalkFolder(Folder, Walk::Files, std::string(), List);
}

void ListSubFolders(const std::string& Folder, framework::TStringList& List) {
    WalkFolder(Folder, Walk::SubFolders, std::string(), List);
}

std::string DegreeSignIn(UINT CodePage) {
    const wchar_t sign = 0x00B0;
    char buffer[8];
    BOOL usedDefault = FALSE;
    // The UTF pages refuse the default-character question.
    const bool utf = CodePage == CP_UTF8 || CodePage == CP_UTF7;
    const int n = WideCharToMultiByte(CodePage, 0, &sign, 1, buffer, sizeof buffer, nullptr, utf ? nullptr : &usedDefault);
    // No bytes written, or the page's default character used, gives the empty result.
    if (n <= 0 || usedDefault) return std::string();
    return std::string(buffer, n);
}
