// How the sources behind JoryUtils.h read text values of an open key; not for its callers.
#pragma once

#include <windows.h>

#include <string>

#include "framework/Registry.h"
#include "framework/SysUtils.h"

namespace jory_registry {

// A string value of the open key; false when it is absent or not text.
inline bool ReadText(const framework::TRegistry& reg, const char* name, std::string& value) {
    const framework::TRegDataType type = reg.GetDataType(name);
    if (type != framework::TRegDataType::rdString && type != framework::TRegDataType::rdExpandString)
        return false;
    try {
        value = reg.ReadString(name);
        return true;
    } catch (const framework::Exception&) {
        return false;
    }
}

inline bool IsStrValue(const framework::TRegistry& reg, const char* name) {
    framework::TRegDataInfo info;
    return reg.GetDataInfo(name, info) && info.RegType == REG_SZ;
}

// A REG_SZ value as stored (a folder the code page cannot spell reads as itself), else empty.
inline std::wstring StrValueWide(const framework::TRegistry& reg, const char* name) {
    if (!IsStrValue(reg, name)) return std::wstring();
    try {
        return reg.ReadStringWide(name);
    } catch (const framework::Exception&) {
        return std::wstring();
    }
}

// The same in the ANSI code page.
inline std::string StrValue(const framework::TRegistry& reg, const char* name) {
    return framework::WideToAnsi(StrValueWide(reg, name));
}

}  // namespace jory_registry
