// Fixtures the identification tests share: where the build put the fixture DLLs, the
// program and Wine's own PE files; a version-resource builder for hostile blobs; Uninstall
// entries written into both registry views and removed afterwards.
#pragma once

#include <windows.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "framework/Registry.h"
#include "framework/SysUtils.h"

namespace identtest {

// A Unix path from the environment as Wine's Z: drive sees it, with a trailing backslash
// when Folder.
inline std::string EnvPath(const char* name, bool folder) {
    // An unset or empty variable gives an empty string, so Fixture(name) then yields the bare name
    // and VoltAtlasExe() an empty path.
    const char* value = std::getenv(name);
    if (!value || !*value) return std::string();
    // Slashes are turned into backslashes, so "/tmp/fx" becomes "Z:\tmp\fx", and "Z:\tmp\fx\" when
    // Folder is true.
    std::string path = std::string("Z:") + value;
    for (char& c : path)
        if (c == '/') c = '\\';
    return folder ? framework::IncludeTrailingPathDelimiter(path) : path;
}

inline std::string FixtureDir() { return EnvPath("VA_FIXTURES", true); }
inline std::string Fixture(const std::string& name) { return FixtureDir() + name; }
inline std::string VoltAtlasExe() { return EnvPath("VA_VOLTATLAS", false); }
inline std::string WinePeDir() { return EnvPath("VA_WINE_PE_DIR", true); }

// Copies a fixture to Path (creating its folder).
inline void CopyFixture(const std::string& name, const std::string& path) {
    framework::ForceDirectories(framework::ExtractFilePath(path));
    // A failed ASSERT here returns from this helper only; the calling test goes on unless it
    // checks for fatal failures.
    ASSERT_TRUE(CopyFileA(Fixture(name).c_str(), path.c_str(), FALSE)) << name << " -> " << path;
}

inline void WriteText(const std::string& path, const std::string& text) {
    framework::ForceDirectories(framework::ExtractFilePath(path));
    ASSERT_TRUE(framework::WriteFileBytes(path, text)) << path;
}

// ---------------------------------------------------------------------------------------------
// Files by wide name, in the "\\?\" form: folders the code page cannot spell, and paths
// past MAX_PATH, which no ANSI call reaches (the temporary folder's clean-up among them).

inline std::wstring LongForm(const std::wstring& path) {
    // The "\\?\" prefix is added only when it is not already there (rfind at 0 tests for a
    // prefix), so the result is the same however many times this is applied.
    return path.rfind(L"\\\\?\\", 0) == 0 ? path : L"\\\\?\\" + path;
}

// Creates Folder and every missing parent.
inline void ForceFoldersWide(const std::wstring& folder) {
    // The search starts at index 3 to pass over a drive root such as "Z:\". Each prefix ending at
    // a backslash is created in turn. For "Z:\a\b" that is "Z:\a", then "Z:\a\b". A failure, such
    // as a folder that already exists, is ignored.
    for (size_t at = folder.find(L'\\', 3); at != std::wstring::npos; at = folder.find(L'\\', at + 1))
        CreateDirectoryW(LongForm(folder.substr(0, at)).c_str(), nullptr);
    CreateDirectoryW(LongForm(folder).c_str(), nullptr);
}

// The folder keeps its trailing backslash; a path without one gives rfind npos, plus 1 is 0, so an
// empty string.
inline std::wstring FolderOfWide(const std::wstring& path) { return path.substr(0, path.rfind(L'\\') + 1); }

inline void CopyFixtureWide(const std::string& name, const std::wstring& path) {
    ForceFoldersWide(FolderOfWide(path));
    ASSERT_TRUE(CopyFileW(framework::AnsiToWide(Fixture(name)).c_str(), LongForm(path).c_str(), FALSE)) << name;
}

inline void WriteTextWide(const std::wstring& path, const std::string& text) {
    ForceFoldersWide(FolderOfWide(path));
    // CREATE_ALWAYS truncates a file that already exists.
    HANDLE h = CreateFileW(LongForm(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    const BOOL ok = WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    // The handle is closed before the result is asserted, so a failed write does not leave it
    // open.
    CloseHandle(h);
    ASSERT_TRUE(ok && written == text.size());
}

// Deletes a folder tree by wide names.
inline void RemoveTreeWide(const std::wstring& folder) {
    // The base always ends in a backslash, so both the "*" pattern and each child name can simply
    // be appended.
    const std::wstring base = LongForm(folder.back() == L'\\' ? folder : folder + L"\\");
    WIN32_FIND_DATAW fd;
    HANDLE find = FindFirstFileW((base + L"*").c_str(), &fd);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = fd.cFileName;
            // Without skipping "." and "..", the recursion would revisit this folder and its
            // parent.
            if (name == L"." || name == L"..") continue;
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTreeWide(base + name);
            else
                DeleteFileW((base + name).c_str());
        } while (FindNextFileW(find, &fd));
        FindClose(find);
    }
    // The folder is removed only after its contents; a folder that still holds anything makes this
    // call fail silently.
    RemoveDirectoryW(base.c_str());
}

// ---------------------------------------------------------------------------------------------
// Version resources written byte by byte (32-bit layout).

class Blob {
public:
    static void Pad(std::string& b) {
        while (b.size() % 4) b.push_back('\0');
    }
    static void Put16(std::string& b, size_t at, uint16_t v) {
        b[at] = static_cast<char>(v & 0xFF);
        b[at + 1] = static_cast<char>(v >> 8);
    }
    // A block: header, key, padding, value, padding, children. Length may be forced.
    static std::string Block(const std::string& key, const std::string& value, uint16_t type, uint16_t vlen,
                             const std::string& children = std::string(), int forcedLength = -1) {
        // Six zero bytes reserve wLength, wValueLength and wType, filled in below. Each key char
        // is zero-extended to UTF-16, which only holds for ASCII keys, and is then followed by a
        // two-byte terminator.
        std::string b(6, '\0');
        for (char c : key) {
            b.push_back(c);
            b.push_back('\0');
        }
        b.append(2, '\0');
        Pad(b);
        b += value;
        if (!children.empty()) {
            Pad(b);
            b += children;
        }
        // The length is taken before the final padding. For Block("K", "", 0, 4): 6 + 2 + 2 = 10,
        // padded to 12, so the length is 12 while vlen claims 4 value bytes that are not there.
        Put16(b, 0, static_cast<uint16_t>(forcedLength >= 0 ? forcedLength : b.size()));
        // vlen is never derived from the value: Text passes a count of characters, and Binary
        // passes any byte count, shorter or longer than the bytes given.
        Put16(b, 2, vlen);
        Put16(b, 4, type);
        Pad(b);
        return b;
    }
    static std::string Wide(const std::string& s) {
        std::string w;
        for (char c : s) {
            w.push_back(c);
            w.push_back('\0');
        }
        return w + std::string(2, '\0');
    }
    static std::string Text(const std::string& key, const std::string& value) {
        // The count includes the terminator: "Co" gives 3.
        return Block(key, Wide(value), 1, static_cast<uint16_t>(value.size() + 1));
    }
    static std::string Binary(const std::string& key, const std::string& bytes, uint16_t vlen) {
        return Block(key, bytes, 0, vlen);
    }
    // The structure is 52 bytes, matching the 52 that Root passes as vlen.
    static std::string Fixed(uint32_t ms, uint32_t ls, uint32_t flags = 0) {
        VS_FIXEDFILEINFO f{};
        f.dwSignature = VS_FFI_SIGNATURE;
        f.dwStrucVersion = 0x00010000;
        f.dwFileVersionMS = f.dwProductVersionMS = ms;
        f.dwFileVersionLS = f.dwProductVersionLS = ls;
        f.dwFileFlagsMask = 0x3F;
        f.dwFileFlags = flags;
        return std::string(reinterpret_cast<const char*>(&f), sizeof f);
    }
    static std::string Table(const std::string& langKey, const std::string& entries) {
        return Block(langKey, std::string(), 1, 0, entries);
    }
    static std::string Root(const std::string& children, uint32_t flags = 0) {
        // Offsets the tests rely on: a 6-byte header plus 30 key bytes plus a 2-byte terminator
        // gives 38, padded to 40 where the signature starts; 40 + 52 puts the first child at 92.
        return Block("VS_VERSION_INFO", Fixed(0x00010002, 0x00030004, flags), 0, 52, children);
    }
    // The header is 6 bytes plus 28 + 2 key bytes, which is the 36 bytes the tests add to reach
    // the first table.
    static std::string Strings(const std::string& tables) { return Block("StringFileInfo", std::string(), 1, 0, tables); }
    static std::string Translation(const std::vector<uint32_t>& values) {
        std::string v;
        // Each value is copied in memory order, so it is little-endian on x86.
        for (uint32_t t : values) v.append(reinterpret_cast<const char*>(&t), 4);
        return Block("VarFileInfo", std::string(), 1, 0, Block("Translation", v, 0, static_cast<uint16_t>(v.size())));
    }
};

// ---------------------------------------------------------------------------------------------
// Uninstall entries in HKLM (both views) and HKCU, removed when the fixture goes.

enum class Hive { User, Machine64, Machine32 };

class UninstallEntries {
public:
    UninstallEntries() = default;
    ~UninstallEntries() {
        // Each key Add recorded is deleted through the same root and registry view it was opened
        // with.
        for (const auto& [root, view, path] : made_) {
            framework::TRegistry reg(root, KEY_ALL_ACCESS | view);
            reg.DeleteKey(path);
        }
    }
    UninstallEntries(const UninstallEntries&) = delete;
    UninstallEntries& operator=(const UninstallEntries&) = delete;

    void Add(Hive hive, const std::string& subkey, const std::vector<std::pair<std::string, std::string>>& values) {
        const HKEY root = hive == Hive::User ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
        // Only Machine32 uses the 32-bit view; User and Machine64 both get the 64-bit flag.
        const REGSAM view = hive == Hive::Machine32 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
        const std::string path = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + subkey;
        framework::TRegistry reg(root, KEY_ALL_ACCESS | view);
        ASSERT_TRUE(reg.OpenKey(path, true)) << path;
        // The key is recorded only after it opened, because a failed ASSERT above returns early; a
        // key that failed to open is never deleted later.
        made_.push_back({root, view, path});
        for (const auto& [name, value] : values) reg.WriteString(name, value);
    }

private:
    struct Made {
        HKEY root;
        REGSAM view;
        std::string path;
    };
    std::vector<Made> made_;
};

}  // namespace identtest
