// What the sources of the portable settings share; not for callers of JoryUtils.h.
#pragma once

#include <string>

namespace jory_settings {

inline constexpr const char* kCompanyKey = "SOFTWARE\\Quillmark";
inline constexpr const char* kStringSection = "Settings";
inline constexpr const char* kDWordSection = "Settings_DWORD";

inline std::string ProductKey(const std::string& name) { return std::string(kCompanyKey) + "\\" + name; }

// An entry name as the log shows it: a name the registry or the file refuses may be
// thousands of characters long.
std::string NameForLog(const std::string& name);

}  // namespace jory_settings
