// Operating-system facts: version texts for the log, WOW64, pre-Vista and the WOW64
// file-system redirection switch.
#include <cstring>
#include <string>

#include "foundation/JoryRegistryText.h"
#include "foundation/JoryUtils.h"
#include "foundation/UnicodeUtils.h"
#include "framework/Handles.h"
#include "framework/Registry.h"
#include "framework/SysUtils.h"

using framework::AnsiToWide;
using framework::SameText;
using framework::TRegistry;
using framework::WideToAnsi;
using jory_registry::ReadText;

// Fills the table with the system's own entry points; the deprecation warning is silenced only
// around this list because GetVersionExA is declared deprecated.
TJoryOsApi RealJoryOsApi() {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    return TJoryOsApi{::LoadLibraryA,    ::GetModuleHandleA, ::GetProcAddress, ::FreeLibrary,
                      ::NetWkstaGetInfo, ::NetApiBufferFree, ::GetVersionExA};
#pragma GCC diagnostic pop
}

// The table is built once, on the first call, and handed out as a non-const reference, so an entry
// assigned through it changes what every function below calls.
TJoryOsApi& JoryOsApi() {
    static TJoryOsApi api = RealJoryOsApi();
    return api;
}

namespace {

constexpr const char* kCurrentVersionKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

// The machine-wide registry view: the 64-bit one on 64-bit Windows.
REGSAM MachineView() {
    // Is64BitWindows can raise, through IsWow64, when the WOW64 query fails; the default view (no
    // flag) is used then.
    try {
        return Is64BitWindows() ? KEY_WOW64_64KEY : 0;
    } catch (...) {
        return 0;
    }
}

// Opens CurrentVersion for reading only: the readers need no more, and a user without
// write access to HKLM must still get the answers.
bool OpenCurrentVersion(TRegistry& reg) {
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    reg.SetAccess(KEY_READ | MachineView());
    return reg.OpenKey(kCurrentVersionKey, false);
}

// Major and minor version from the workstation query; false when it fails.
bool WorkstationVersion(DWORD& major, DWORD& minor) {
    LPBYTE buffer = nullptr;
    // Level 100 fills a WKSTA_INFO_100; the buffer is freed whenever one came back, even with a
    // failing status, and the outputs are left untouched on failure.
    const NET_API_STATUS status = JoryOsApi().NetWkstaGetInfo(nullptr, 100, &buffer);
    bool ok = false;
    if (status == NERR_Success && buffer) {
        const auto* info = reinterpret_cast<const WKSTA_INFO_100*>(buffer);
        major = info->wki100_ver_major;
        minor = info->wki100_ver_minor;
        ok = true;
    }
    if (buffer) JoryOsApi().NetApiBufferFree(buffer);
    return ok;
}

}  // namespace

std::string GetNTVersionText(int32_t Build) {
    DWORD major = 0;
    DWORD minor = 0;
    if (!WorkstationVersion(major, minor)) return "Unknown";
    const std::string base = std::to_string(major) + "." + std::to_string(minor);
    // Windows 11 also reports 10.0, so the build splits them: 19045 gives "10.0.19045
    // (Windows10)", 22000 gives "11.0.22000 (Windows11)".
    if (major == 10 && minor == 0) {
        if (Build < 20000) return "10.0." + std::to_string(Build) + " (Windows10)";
        return "11.0." + std::to_string(Build) + " (Windows11)";
    }
    static const struct {
        DWORD major, minor;
        const char* suffix;
    } kNames[] = {{5, 0, " (Windows 2000)"}, {5, 1, " (Windows XP)"}, {5, 2, " (Windows 2003)"},
                  {6, 0, " (Vista)"},        {6, 1, " (Seven)"},      {6, 2, " (Windows8)"},
                  {6, 3, " (Windows8.1)"}};
    // Pairs outside the table keep the bare number, e.g. 6.4 gives "6.4".
    for (const auto& n : kNames)
        if (n.major == major && n.minor == minor) return base + n.suffix;
    return base;
}

std::string GetOSVersionText() {
    OSVERSIONINFOA info;
    std::memset(&info, 0, sizeof info);
    // Guards the ANSI layout: five DWORDs plus the 128-character service-pack text.
    static_assert(sizeof info == 148);
    info.dwOSVersionInfoSize = sizeof info;
    if (!JoryOsApi().GetVersionExA(&info)) return "Unknown";
    if (info.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) {
        const std::string base = std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion);
        if (info.dwMajorVersion == 4 && info.dwMinorVersion == 0) return base + " (95)";
        if (info.dwMajorVersion == 4 && info.dwMinorVersion == 10)
            return base + (info.szCSDVersion[0] != '\0' && info.szCSDVersion[1] == 'A' ? " (98SE)" : " (98)");
        if (info.dwMajorVersion == 4 && info.dwMinorVersion == 90) return base + " (ME)";
        return base + " (Unknown)";
    }
    if (info.dwPlatformId == VER_PLATFORM_WIN32_NT) {
        int64_t build = 0;
        // An unreadable, non-numeric or out-of-range build becomes 0, so NT 10.0 reads "10.0.0
        // (Windows10)".
        if (!framework::TryStrToInt64(GetCurrentBuildNumber(), build) || build < INT32_MIN || build > INT32_MAX)
            build = 0;
        return GetNTVersionText(static_cast<int32_t>(build));
    }
    return "Unknown";
}

// Empty when CurrentVersion cannot be opened or the value cannot be read as text.
std::string GetCurrentBuildNumber() {
    TRegistry reg;
    std::string build;
    if (!OpenCurrentVersion(reg) || !ReadText(reg, "CurrentBuildNumber", build)) return std::string();
    return build;
}

std::string GetReactOSVersionText() {
    TRegistry reg;
    if (!OpenCurrentVersion(reg)) return std::string();
    std::string product;
    std::string buildLab;
    // Anything but a ProductName of "ReactOS" (case ignored) gives an empty text, as does a
    // missing BuildLab.
    if (!ReadText(reg, "ProductName", product) || !SameText(product, "ReactOS") ||
        !ReadText(reg, "BuildLab", buildLab))
        return std::string();
    std::string result = buildLab;
    std::string systemRoot;
    // When StrContainsText pairs "unknown" with BuildLab, the file version of explorer.exe under
    // SystemRoot leads and BuildLab follows in brackets.
    if (StrContainsText("unknown", buildLab) && ReadText(reg, "SystemRoot", systemRoot))
        result = WideToAnsi(GetFixedFileVersion(AnsiToWide(systemRoot + "\\" + "explorer.exe"))) + " (" +
                 buildLab + ")";
    return result;
}

bool IsWow64() {
    const TJoryOsApi& api = JoryOsApi();
    // Loaded rather than looked up, so the module holds its own reference count, which ModuleRef
    // gives back.
    const HMODULE kernel = api.LoadLibraryA("kernel32.dll");
    if (!kernel) framework::RaiseLastOSError();
    // Freed through the same table it was loaded through, however this ends; the reason of a
    // failed call is read before.
    struct ModuleRef {
        const TJoryOsApi& api;
        HMODULE module;
        ~ModuleRef() { api.FreeLibrary(module); }
    } kernelRef{api, kernel};
    using TIsWow64Process = BOOL(WINAPI*)(HANDLE, PBOOL);
    const auto isWow64Process = framework::ProcAs<TIsWow64Process>(api.GetProcAddress(kernel, "IsWow64Process"));
    // A kernel32 without IsWow64Process counts as not WOW64; a failing call, by contrast, raises.
    if (!isWow64Process) return false;
    BOOL wow64 = FALSE;
    if (isWow64Process(GetCurrentProcess(), &wow64)) return wow64 != FALSE;
    framework::RaiseLastOSError();
}

bool Is64BitWindows() {
    // A 64-bit build can only run on 64-bit Windows; a 32-bit build is on one exactly when it runs
    // under WOW64.
    constexpr bool k64BitBuild = sizeof(void*) == 8;
    return k64BitBuild || IsWow64();
}

namespace {
// The system's own version from ntdll: unlike the workstation query it needs no service and
// no network API, and unlike GetVersionEx it is not shimmed by the manifest.
bool RtlVersion(DWORD& major) {
    const TJoryOsApi& api = JoryOsApi();
    const HMODULE ntdll = api.GetModuleHandleA("ntdll.dll");
    if (!ntdll) return false;
    using TRtlGetVersion = LONG(WINAPI*)(PRTL_OSVERSIONINFOW);
    const auto rtlGetVersion = framework::ProcAs<TRtlGetVersion>(api.GetProcAddress(ntdll, "RtlGetVersion"));
    if (!rtlGetVersion) return false;
    RTL_OSVERSIONINFOW info;
    std::memset(&info, 0, sizeof info);
    info.dwOSVersionInfoSize = sizeof info;
    // RtlGetVersion returns a status code: anything but zero is taken as no answer.
    if (rtlGetVersion(&info) != 0) return false;
    major = info.dwMajorVersion;
    return true;
}
}  // namespace

bool IsPreVista() {
    DWORD major = 0;
    // Vista is 6.0, so any major version below 6 is earlier.
    if (RtlVersion(major)) return major < 6;
    // Only a system without RtlGetVersion (none since Windows 2000) gets here.
    DWORD minor = 0;
    // When the workstation query fails as well, the system is counted as pre-Vista.
    return !WorkstationVersion(major, minor) || major < 6;
}

// The returned value only reports whether an exception was caught; absent exports and a failing
// switch call both still return true.
bool DisableWow64Redirection(bool Disable) {
    try {
        const TJoryOsApi& api = JoryOsApi();
        const HMODULE kernel = api.GetModuleHandleA("kernel32.dll");
        if (!kernel) return true;
        using TEnable = BOOLEAN(WINAPI*)(BOOLEAN);
        using TDisable = BOOL(WINAPI*)(PVOID*);
        const auto enable = framework::ProcAs<TEnable>(api.GetProcAddress(kernel, "Wow64EnableWow64FsRedirection"));
        const auto disable =
            framework::ProcAs<TDisable>(api.GetProcAddress(kernel, "Wow64DisableWow64FsRedirection"));
        // A kernel32 without these exports has no WOW64 redirection to switch.
        if (!enable || !disable) return true;
        if (Disable) {
            PVOID old = nullptr;
            // The previous state that the disable call hands back is dropped: switching back goes
            // through Wow64EnableWow64FsRedirection(TRUE), and the redirection is per thread, so
            // both calls belong on the same thread.
            disable(&old);
        } else {
            enable(TRUE);
        }
        return true;
    } catch (...) {
        return false;
    }
}
