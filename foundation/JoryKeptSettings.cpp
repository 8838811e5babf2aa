// The settings key between runs: what the import noted of the file and the key, weighed at
// the next start; and the count of running instances that share the key.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "foundation/JorySettingsFile.h"
#include "foundation/JoryUtils.h"
#include "framework/Handles.h"
#include "framework/IniFile.h"
#include "framework/Registry.h"
#include "framework/SysUtils.h"

using framework::AnsiToWide;
using framework::TRegistry;
using framework::WideToAnsi;
using namespace jory_settings;

namespace {

// The import's record of what the file and the key held: a binary value, which the export
// does not carry into the file.
constexpr const char* kImportedState = "settings.ini state";

struct TImportedState {
    uint64_t file;
    uint64_t key;
};

uint64_t Fnv1a(const void* data, size_t size, uint64_t hash = 0xCBF29CE484222325ull) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) hash = (hash ^ p[i]) * 0x100000001B3ull;
    return hash;
}

// The file's bytes as a hash: a content test, blind to clocks that differ between computers
// and to the two-second times of a FAT stick. A missing file hashes as an empty one.
bool FileHash(const std::wstring& iniFileName, uint64_t& hash) {
    std::string bytes;
    if (!framework::ReadFileBytes(iniFileName, bytes)) {
        if (GetFileAttributesW(iniFileName.c_str()) != INVALID_FILE_ATTRIBUTES) return false;
        bytes.clear();
    }
    hash = Fnv1a(bytes.data(), bytes.size());
    return true;
}

// The settings the key holds (what the export would carry), as "name" -> text, names in
// lower case as the file compares them.
std::map<std::string, std::pair<std::string, std::string>> KeySettings(const TRegistry& reg) {
    std::map<std::string, std::pair<std::string, std::string>> values;
    reg.ForEachValue([&](const std::wstring& wideName, DWORD type, const std::vector<BYTE>& data) {
        if (wideName.empty() || (type != REG_SZ && type != REG_DWORD)) return;
        const std::string name = WideToAnsi(wideName);
        std::string text;
        if (type == REG_SZ) {
            text = WideToAnsi(framework::RegStringDataWide(data));
        } else {
            int32_t number = 0;
            std::memcpy(&number, data.data(), std::min(data.size(), sizeof number));
            text = std::to_string(number);
        }
        values[framework::AnsiLowerCase(name)] = {name, text};
    });
    return values;
}

uint64_t KeyHash(const TRegistry& reg) {
    uint64_t hash = Fnv1a("", 0);
    for (const auto& [lower, entry] : KeySettings(reg)) {
        hash = Fnv1a(lower.data(), lower.size() + 1, hash);
        hash = Fnv1a(entry.second.data(), entry.second.size() + 1, hash);
    }
    return hash;
}

bool WriteTimeOf(const std::wstring& iniFileName, FILETIME& time) {
    framework::UniqueHandle file(CreateFileW(iniFileName.c_str(), FILE_READ_ATTRIBUTES,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                             OPEN_EXISTING, 0, nullptr));
    return file && GetFileTime(file.get(), nullptr, nullptr, &time);
}

std::string LocalTimeText(const FILETIME& time) {
    SYSTEMTIME utc{}, local{};
    if (!FileTimeToSystemTime(&time, &utc) || !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) return "?";
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", local.wYear, local.wMonth, local.wDay,
                  local.wHour, local.wMinute, local.wSecond);
    return text;
}

// The entries on which the file and the key disagree, as the losing side holds them
// ("MinSysTray=0, Note=b").
std::string Disagreements(const TRegistry& reg, const std::wstring& iniFileName, bool fileSide) {
    const auto key = KeySettings(reg);
    const framework::TMemIniFile ini(iniFileName);
    std::string list;
    const auto compare = [&](const char* section, bool number) {
        for (const auto& [name, value] : ini.ReadSectionEntries(section)) {
            const std::string fileText = number ? std::to_string(framework::StrToIntDef(value, 0)) : value;
            const auto found = key.find(framework::AnsiLowerCase(name));
            // What the key lacks is imported whichever side wins.
            if (found == key.end() || found->second.second == fileText) continue;
            if (!list.empty()) list += ", ";
            list += NameForLog(name) + "=" + (fileSide ? fileText : found->second.second);
        }
    };
    compare(kStringSection, false);
    compare(kDWordSection, true);
    return list;
}

}  // namespace

void RecordImportedState(const std::string& Name, const std::wstring& IniFileName) {
    try {
        TRegistry reg(HKEY_CURRENT_USER, KEY_ALL_ACCESS);
        TImportedState state{};
        if (Name.empty() || !reg.OpenKey(ProductKey(Name), false) || !FileHash(IniFileName, state.file)) return;
        state.key = KeyHash(reg);
        reg.WriteRawData(kImportedState, REG_BINARY, &state, sizeof state);
    } catch (const framework::Exception&) {
    }
}

bool SettingsKeyIsNewer(const std::string& Name, const std::wstring& ExeFileName, const std::wstring& IniFileName,
                        std::string& Info) {
    Info.clear();
    if (!SettingsKeyIsNewer(Name, ExeFileName)) return false;
    TRegistry reg(HKEY_CURRENT_USER, KEY_READ | (Is64BitWindows() ? KEY_WOW64_64KEY : 0));
    if (!reg.OpenKey(ProductKey(Name), false)) return false;
    TImportedState state{};
    uint64_t fileNow = 0;
    try {
        const std::string stored = reg.ReadBinaryData(kImportedState);
        if (stored.size() != sizeof state) return true;
        std::memcpy(&state, stored.data(), sizeof state);
    } catch (const framework::Exception&) {
        return true;  // kept by a run that recorded nothing: as before, the key is newer
    }
    // A file that cannot be read now is not known to have changed.
    if (!FileHash(IniFileName, fileNow) || fileNow == state.file) return true;
    if (KeyHash(reg) == state.key) {
        Info = "settings.ini: the file changed since this computer kept the settings it had read from it; "
               "the file's are taken";
        return false;
    }
    // Both changed: the later change wins, and the log names what the other side loses.
    FILETIME fileTime{}, keyTime{};
    const bool known = WriteTimeOf(IniFileName, fileTime) &&
                       RegQueryInfoKeyW(reg.CurrentKey(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                        nullptr, nullptr, nullptr, nullptr, &keyTime) == ERROR_SUCCESS;
    const bool fileLater = known && CompareFileTime(&fileTime, &keyTime) > 0;
    const std::string lost = Disagreements(reg, IniFileName, !fileLater);
    const std::string times = "settings.ini changed on " + LocalTimeText(fileTime) + ", this computer's settings on " +
                              LocalTimeText(keyTime);
    Info = fileLater ? "settings.ini: " + times + ": the file's later change wins; this computer's values are dropped" +
                           (lost.empty() ? "" : ": " + lost)
                     : "settings.ini: " + times + ": this computer's later change wins; the file's values are "
                           "replaced at the close" + (lost.empty() ? "" : ": " + lost);
    return !fileLater;
}

namespace {

// The name of a kernel object that lives while some instance holds it: it goes with the last
// handle, a crashed process's included.
std::wstring InstanceObjectName(const std::string& Name, const std::wstring& ExeFileName) {
    std::wstring name = AnsiToWide(Name) + L".instances";
    if (ExeFileName.empty()) return name;
    // One name for every spelling of the file.
    const std::wstring path = ProgramFileIdentity(ExeFileName);
    wchar_t hash[20];
    swprintf(hash, 20, L".%016llX", static_cast<unsigned long long>(Fnv1a(path.data(), path.size() * sizeof(wchar_t))));
    return name + hash;
}

bool ObjectExists(const std::wstring& name) {
    framework::UniqueKernelHandle h(OpenMutexW(SYNCHRONIZE, FALSE, name.c_str()));
    return static_cast<bool>(h);
}

}  // namespace

TProgramInstance::TProgramInstance(const std::string& Name, const std::wstring& ExeFileName)
    : copy_(CreateMutexW(nullptr, FALSE, InstanceObjectName(Name, ExeFileName).c_str())),
      program_(CreateMutexW(nullptr, FALSE, InstanceObjectName(Name, std::wstring()).c_str())) {}

TProgramInstance::~TProgramInstance() = default;

bool TProgramInstance::Running(const std::string& Name, const std::wstring& ExeFileName) {
    return ObjectExists(InstanceObjectName(Name, ExeFileName));
}

bool TProgramInstance::AnyRunning(const std::string& Name) {
    return ObjectExists(InstanceObjectName(Name, std::wstring()));
}
