// Software identification (PlimFct.h): the guard that keeps the chains from identifying a
// file from inside its own identification, the wide names behind ANSI texts, the executable
// and path utilities, and the displayed information that joins product name and publisher.
#include "update/PlimFct.h"

#include <windows.h>

#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "components/KitSysUtils.h"
#include "foundation/JoryUtils.h"
#include "foundation/UnicodeUtils.h"
#include "framework/Handles.h"
#include "framework/SysUtils.h"
#include "update/PlimRules.h"

using framework::AnsiLowerCase;
using framework::AnsiToWide;
using framework::Trim;
using framework::TStringList;
using plim::SpelledBaseName;

// =============================================================================================
// Guard

namespace plim {
namespace {

struct TGuardState {
    std::set<std::string> versions;  // files whose version is being resolved
    std::set<std::string> displays;  // files whose displayed information is being derived
    int depth = 0;
    int versionDepth = 0;
    // Version records read during the outermost identification: the product, publisher and
    // version chains all read the same file, which need be read only once. Dropped when the
    // outermost identification ends, so nothing survives a call.
    std::map<std::string, FileVersionInfoRec> records;
    std::map<std::string, std::string> blocks;  // raw version resources, likewise
};
// Thread-local state stays trivially destructible (a pointer): on this runtime a thread_local
// with a destructor hangs a CreateThread thread's exit and crashes a std::thread's. The state
// lives while an identification runs on the thread and goes when the outermost one ends.
thread_local TGuardState* guardState = nullptr;

// Deep enough for a file, its displayed information and one sibling's version; a chain
// longer than that is a loop between files that name one another.
constexpr int kMaxDepth = 6;

}  // namespace

TIdentGuard::TIdentGuard(TKind Kind, const std::string& FileName) : kind_(Kind), key_(AnsiLowerCase(FileName)) {
    if (!guardState) guardState = new TGuardState;
    auto& set = kind_ == gkVersion ? guardState->versions : guardState->displays;
    if (guardState->depth >= kMaxDepth || set.count(key_)) return;
    set.insert(key_);
    ++guardState->depth;
    if (kind_ == gkVersion) ++guardState->versionDepth;
    entered_ = true;
}

TIdentGuard::~TIdentGuard() {
    if (!entered_) return;
    auto& set = kind_ == gkVersion ? guardState->versions : guardState->displays;
    set.erase(key_);
    --guardState->depth;
    if (kind_ == gkVersion) --guardState->versionDepth;
    if (guardState->depth == 0) {
        // The records and blocks go with it: nothing survives a call.
        delete guardState;
        guardState = nullptr;
    }
}

const FileVersionInfoRec* TIdentGuard::CachedRecord(const std::string& FileName) {
    if (!guardState || guardState->depth == 0) return nullptr;
    const auto it = guardState->records.find(AnsiLowerCase(FileName));
    return it == guardState->records.end() ? nullptr : &it->second;
}

void TIdentGuard::CacheRecord(const std::string& FileName, const FileVersionInfoRec& Rec) {
    if (guardState && guardState->depth > 0) guardState->records[AnsiLowerCase(FileName)] = Rec;
}

const std::string* TIdentGuard::CachedBlock(const std::string& FileName) {
    if (!guardState || guardState->depth == 0) return nullptr;
    const auto it = guardState->blocks.find(AnsiLowerCase(FileName));
    return it == guardState->blocks.end() ? nullptr : &it->second;
}

void TIdentGuard::CacheBlock(const std::string& FileName, const std::string& Block) {
    if (guardState && guardState->depth > 0) guardState->blocks[AnsiLowerCase(FileName)] = Block;
}

namespace {

// What a TWidePath stands for: a file (Text without a trailing "\\") or its folder.
struct TWideSpelling {
    std::string text;
    std::wstring wide;
};
// Trivially destructible, as the guard's state: there only while a TWidePath registers one.
thread_local std::vector<TWideSpelling>* wideSpellings = nullptr;

std::wstring FolderOf(const std::wstring& path) {
    const size_t at = path.rfind(L'\\');
    return at == std::wstring::npos ? std::wstring() : path.substr(0, at + 1);
}

}  // namespace

TWidePath::TWidePath(const std::wstring& FileName) {
    if (framework::TryPathForAnsiApi(FileName, text_)) return;
    // No text reaches the file: its own and its folder's plain conversions stand for them.
    if (!wideSpellings) wideSpellings = new std::vector<TWideSpelling>;
    wideSpellings->push_back({text_, FileName});
    ++registered_;
    const std::wstring folder = FolderOf(FileName);
    std::string folderText;
    if (!folder.empty() && !framework::TryPathForAnsiApi(folder, folderText)) {
        wideSpellings->push_back({framework::IncludeTrailingPathDelimiter(folderText), folder});
        ++registered_;
    }
}

TWidePath::~TWidePath() {
    if (registered_ == 0) return;
    wideSpellings->resize(wideSpellings->size() - registered_);
    if (wideSpellings->empty()) {
        delete wideSpellings;
        wideSpellings = nullptr;
    }
}

std::wstring WideFileName(const std::string& FileName) {
    if (!wideSpellings) return AnsiToWide(FileName);
    // The innermost scope first.
    for (auto it = wideSpellings->rbegin(); it != wideSpellings->rend(); ++it) {
        if (framework::SameText(FileName, it->text)) return it->wide;
        if (!it->text.empty() && it->text.back() == '\\' && FileName.size() > it->text.size() &&
            framework::SameText(FileName.substr(0, it->text.size()), it->text))
            return it->wide + AnsiToWide(FileName.substr(it->text.size()));
    }
    return AnsiToWide(FileName);
}

int TIdentGuard::VersionDepth() { return guardState ? guardState->versionDepth : 0; }

std::string SpelledLongName(const std::string& Path) {
    std::wstring path = WideFileName(Path);
    while (path.size() > 1 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
    const DWORD n = GetLongPathNameW(path.c_str(), nullptr, 0);
    if (n > 0) {
        std::wstring longPath(n, L'\0');
        const DWORD m = GetLongPathNameW(path.c_str(), longPath.data(), n);
        if (m > 0 && m < n) path.assign(longPath, 0, m);
    }
    const size_t cut = path.find_last_of(L"\\/:");
    std::string name;
    if (!framework::WideToAnsiExactly(cut == std::wstring::npos ? path : path.substr(cut + 1), name))
        return std::string();
    return name;
}

}  // namespace plim

// =============================================================================================
// Executable and path utilities

bool IsPEImage(const std::string& FileName, bool& Is64) {
    Is64 = false;
    const std::string path = RedirectSystem32Path(FileName);
    if (path.empty()) return false;

    framework::UniqueHandle file(CreateFileW(plim::WideFileName(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size) || size.QuadPart <= 0) return false;
    framework::UniqueKernelHandle mapping(CreateFileMappingA(file.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
    if (!mapping) return false;
    struct ViewCloser {
        void operator()(const void* p) const { UnmapViewOfFile(p); }
    };
    std::unique_ptr<const void, ViewCloser> view(MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0));
    if (!view) return false;

    const auto* bytes = static_cast<const unsigned char*>(view.get());
    const uint64_t length = static_cast<uint64_t>(size.QuadPart);
    auto word16 = [&](uint64_t at) {
        uint16_t v;
        std::memcpy(&v, bytes + at, 2);
        return v;
    };
    auto word32 = [&](uint64_t at) {
        uint32_t v;
        std::memcpy(&v, bytes + at, 4);
        return v;
    };

    if (length < 64 || word16(0) != 0x5A4D) return false;  // "MZ" and a whole DOS header
    int32_t lfanew;
    std::memcpy(&lfanew, bytes + 60, 4);
    // The whole NT header block (signature, file header, 32-bit optional header) must lie
    // inside the file; e_lfanew is signed in the DOS header.
    constexpr uint64_t kNtHeaderBlock = 4 + 20 + 224;
    if (lfanew < 0 || static_cast<uint64_t>(lfanew) + kNtHeaderBlock > length) return false;
    if (word32(static_cast<uint64_t>(lfanew)) != 0x00004550) return false;  // "PE\0\0"
    Is64 = word16(static_cast<uint64_t>(lfanew) + 24) == 0x20B;
    return true;
}

std::string RedirectSystem32Path(const std::string& Path) {
    std::string result = Path;
    if (!IsWow64()) return result;
    const std::string sysDir = SpecialFolderDirectory(CSIDL_SYSTEM);
    if (sysDir.empty() || result.compare(0, sysDir.size(), sysDir) != 0) return result;
    const std::string lower = AnsiLowerCase(result);
    const size_t at = lower.find("\\system32\\");
    if (at != std::string::npos) result.replace(at, 10, "\\sysnative\\");
    return result;
}

std::string CleanDisplayText(const std::string& Text) {
    std::string text = Text;
    for (;;) {
        std::string r = Trim(StripTrailingUrls(text));
        r = StrRemovePrefixText(r, "?");
        r = StrRemoveSuffixText(r, " -");
        if (r == "@") r.clear();
        if (r == text) return r;
        text = r;
    }
}

void FindXmlTagValue(const std::string& Tag, const TStringList& Lines, std::string& Value) {
    Value.clear();
    for (int i = 0; i < Lines.Count(); ++i)
        if (StrContainsText("<" + Tag + ">", Lines[i])) ExtractXmlTagValue(Lines[i], Tag, Value);
}

void ExtractXmlTagValue(const std::string& Line, const std::string& Tag, std::string& Value) {
    std::string l = Trim(Line);
    if (l.find("<!--") != std::string::npos) {
        l = Trim(StrAfter(l, "<!--"));
        l = Trim(StrBefore(l, "-->"));
    }
    Value = Trim(StrAfter(l, "<" + Tag + ">"));
    Value = Trim(StrBefore(Value, "</" + Tag + ">"));
    if (StrContainsText("App name goes here", Value)) Value.clear();
}

std::string AirDescriptorPath(const std::string& Dir) { return Dir + "META-INF\\AIR\\application.xml"; }

// =============================================================================================
// Displayed file information

void GetDisplayedFileInfo(const std::string& FileName, TDisplayedFileInfo& Info) {
    Info = TDisplayedFileInfo{};
    try {
        const std::string path = RedirectSystem32Path(FileName);
        const plim::TIdentGuard guard(plim::TIdentGuard::gkDisplay, path);
        if (!guard.Entered()) return;
        Info.ProductName = GetFileProductName(path);
        Info.CompanyName = GetFileCompanyName(path, Info.ProductName);
        if (Info.ProductName.empty() && !Info.CompanyName.empty()) Info.ProductName = SpelledBaseName(path);
    } catch (const framework::Exception&) {
        // As for the version: no names rather than an exception into the caller.
        Info = TDisplayedFileInfo{};
    }
}

void GetDisplayedFileInfo(const std::wstring& FileName, TDisplayedFileInfo& Info) {
    const plim::TWidePath path(FileName);
    GetDisplayedFileInfo(path.Text(), Info);
}
