/*
 * Reads a version resource into buffer_ and walks it into the fixed part, the language tables with
 * their strings, and the translation values, next to small helpers for file presence, the module
 * path and the fixed part alone. A file-based object checks that the file is present, reads the
 * resource, then calls Parse; FromBuffer skips the file and calls Parse directly. Parse first
 * fills itemList_ with every string, each tagged with its table number, then copies into items_
 * the entries of table languageIndex_, each tagged with that table's language value.
 * GetStandardKey searches only items_, so it sees a single table.
 */
#include "components/KitFileVersionInfo.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "framework/SysUtils.h"
#include "framework/VersionResource.h"

using framework::TStringList;

// An empty path returns false without asking the system; a folder also gives false even though its
// attributes can be read.
bool FileIsPresent(const std::wstring& Path) {
    if (Path.empty()) return false;
    const DWORD attributes = GetFileAttributesW(Path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool FileIsPresent(const std::string& Path) { return FileIsPresent(framework::AnsiToWide(Path)); }

std::string ModuleFullPath(HMODULE Module) { return framework::GetModuleFileNameText(Module); }

// False both when no resource can be read and when framework::VersionFixedInfo rejects the data
// that was read.
bool ReadFixedFileInfo(const std::wstring& Path, VS_FIXEDFILEINFO& Info) {
    std::string data;
    return framework::ReadVersionResource(Path, data) && framework::VersionFixedInfo(data, Info, true);
}

bool ReadFixedFileInfo(const std::string& Path, VS_FIXEDFILEINFO& Info) {
    return ReadFixedFileInfo(framework::AnsiToWide(Path), Info);
}

namespace {

// The order is the 1-based Index of StandardKeyName and GetStandardKey, so entry Index - 1 is the
// name for that Index.
constexpr const char* kStandardKeys[12] = {
    "Comments",     "CompanyName",      "FileDescription", "FileVersion",    "InternalName", "LegalCopyright",
    "LegalTradeMarks", "OriginalFilename", "ProductName",  "ProductVersion", "SpecialBuild", "PrivateBuild"};

const char* const kNoVersionInfo = "File contains no version information";

// Only hexadecimal digits of a table key stay, after every "0x" is gone.
std::string CleanLanguageKey(std::string key) {
    for (size_t at; (at = key.find("0x")) != std::string::npos;) key.erase(at, 2);
    // Example: "0x12340x5678" loses both "0x" prefixes and becomes "12345678".
    std::string clean;
    for (char c : key)
        if (CharIsHexDigit(c)) clean.push_back(c);
    return clean;
}

// Each character shifts the value four bits left before its digit is added, so "1234" gives
// 0x1234. Any character that is not a hex digit turns the whole result into 0, and digits beyond
// the eighth push the oldest ones out of the 32 bits.
uint32_t HexOrZero(const std::string& s) {
    uint32_t v = 0;
    for (char c : s) {
        v <<= 4;
        if (c >= '0' && c <= '9') v |= c - '0';
        else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
        else return 0;
    }
    return v;
}

// TStringList keeps one pointer per entry, so table numbers and language values are stored there
// as integers cast to pointers; FromObject casts them back.
void* AsObject(uint32_t v) { return reinterpret_cast<void*>(static_cast<uintptr_t>(v)); }
uint32_t FromObject(void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

TKitFileVersionInfo::TKitFileVersionInfo(const std::wstring& FileName) {
    // Presence is checked before the resource is read, so a missing file raises its own message
    // rather than an OS error.
    if (!FileIsPresent(FileName))
        throw EKitFileVersionInfoError("The file " + framework::WideToAnsi(FileName) + " does not exist");
    DWORD readError = 0;
    if (!framework::ReadVersionResource(FileName, buffer_, &readError)) {
        // A failed read with no error code means the file has no resource. Any other failure is
        // raised as an OS error carrying the code the read reported.
        if (readError == 0) throw EKitFileVersionInfoError(kNoVersionInfo);
        SetLastError(readError);
        framework::RaiseLastOSError();
    }
    Parse();
}

TKitFileVersionInfo::TKitFileVersionInfo(const std::string& FileName)
    : TKitFileVersionInfo(framework::AnsiToWide(FileName)) {}

std::unique_ptr<TKitFileVersionInfo> TKitFileVersionInfo::FromBuffer(std::string Data) {
    // Uses the private default constructor. If Parse throws, the unique_ptr frees the half-built
    // object before the exception leaves.
    std::unique_ptr<TKitFileVersionInfo> info(new TKitFileVersionInfo());
    info->buffer_ = std::move(Data);
    info->Parse();
    return info;
}

TKitFileVersionInfo::~TKitFileVersionInfo() {
    // items_ is released before itemList_, the reverse of the order Parse creates them in.
    items_.reset();
    itemList_.reset();
}

void TKitFileVersionInfo::Parse() {
    using framework::TVersionBlock;
    using framework::TVersionHeader;
    using framework::TVersionReader;
    // Every Parse starts from fresh lists. invalid stays true unless the root block passes every
    // check below and the fixed part carries VS_FFI_SIGNATURE.
    itemList_ = std::make_unique<TStringList>();
    items_ = std::make_unique<TStringList>();
    bool invalid = true;

    // r reads keys and text in either the wide or the narrow layout, whichever IsWideLayout finds
    // in the buffer.
    const bool wide = TVersionReader::IsWideLayout(buffer_);
    const TVersionReader r(buffer_, wide);

    // The bounds of every block are checked once, by the check the version API's callers
    // share; the walk below only reads what it understands.
    TVersionBlock root;
    // The root must pass the shared tree check, have a well-formed header, be keyed
    // VS_VERSION_INFO, and declare and actually hold exactly one VS_FIXEDFILEINFO.
    if (framework::VersionTreeIsSound(buffer_, buffer_.size()) && r.Header(0, r.Size(), root) == TVersionHeader::vhOk &&
        framework::SameText(root.Key, "VS_VERSION_INFO") && root.ValueLength == sizeof(VS_FIXEDFILEINFO) &&
        r.ValueBytesAvailable(root) >= sizeof(VS_FIXEDFILEINFO)) {
        std::memcpy(&fixedInfo_, buffer_.data() + root.Value, sizeof fixedInfo_);
        invalid = fixedInfo_.dwSignature != VS_FFI_SIGNATURE;
    }

    // Calls F for each child of Parent, in order, until a zero length word ends the level or
    // F answers false.
    auto eachChild = [&](const TVersionBlock& Parent, auto&& F) {
        // invalid is tested at every step of every level, so an error found deep in the walk stops
        // all the enclosing loops too. Each next child starts at the padded end of the one before
        // it.
        for (size_t p = Parent.Children; !invalid && p < Parent.End;) {
            TVersionBlock child;
            if (r.Header(p, Parent.End, child) != TVersionHeader::vhOk || !F(child)) return;
            p = TVersionReader::Pad(child.End);
        }
    };

    auto readStrings = [&](const TVersionBlock& table, uint32_t tableNo) {
        eachChild(table, [&](const TVersionBlock& e) {
            std::string value;
            const size_t avail = r.ValueBytesAvailable(e);
            // Type 1 values are text. Type 0 values of 1 to 4 bytes become hex, and longer ones
            // are read as wide text only in the wide layout, else left empty. Any other type marks
            // the whole resource invalid.
            if (e.Type == 1) {
                if (e.ValueLength == 0)
                    value.clear();
                else if (wide)
                    value = r.WideText(e.Value, e.ValueLength, e.End);
                else
                    value = r.AnsiText(e.Value, e.End);
            } else if (e.Type == 0) {
                if (e.ValueLength >= 1 && e.ValueLength <= 4) {
                    if (avail < e.ValueLength) {
                        invalid = true;
                        return false;
                    }
                    // Only the value's own bytes: a short value is not padded with what follows.
                    uint32_t word = 0;
                    std::memcpy(&word, buffer_.data() + e.Value, e.ValueLength);
                    char text[16];
                    // The precision asks for two digits per byte: a 2-byte value 0x1A prints as
                    // "$001A".
                    std::snprintf(text, sizeof text, "$%.*X", int(e.ValueLength) * 2, static_cast<unsigned>(word));
                    value = text;
                } else if (wide) {
                    value = r.WideText(e.Value, avail / 2, e.End);
                }
            } else {
                invalid = true;
                return false;
            }
            itemList_->Add(e.Key + "=" + value, AsObject(tableNo));
            return true;
        });
    };

    auto readStringFileInfo = [&](const TVersionBlock& sfi) {
        eachChild(sfi, [&](const TVersionBlock& table) {
            const std::string key = CleanLanguageKey(table.Key);
            // A table key must clean to exactly 8 hex digits and the table must carry no value of
            // its own; anything else invalidates the resource.
            if (table.ValueLength != 0 || key.size() != 8) {
                invalid = true;
                return false;
            }
            // Example: key "12345678" gives language 0x1234 and code page 0x5678, stored as
            // 0x56781234.
            const uint32_t language = HexOrZero(key.substr(0, 4));
            const uint32_t codePage = HexOrZero(key.substr(4, 4));
            // The table number is the size of languages_ before the push, so each string's number
            // indexes its own table's entry in languages_.
            const auto tableNo = static_cast<uint32_t>(languages_.size());
            languages_.push_back((codePage << 16) | language);
            readStrings(table, tableNo);
            return true;
        });
    };

    // Only the first child of the variable block is looked at.
    auto readVarFileInfo = [&](const TVersionBlock& vfi) {
        eachChild(vfi, [&](const TVersionBlock& var) {
            // A first child with any other key stops the level and leaves translations_ as it was.
            if (!framework::SameText(var.Key, "Translation")) return false;
            // Only whole 4-byte values that lie within both the declared and the available length
            // are counted: 10 bytes give 2 values.
            const size_t count = std::min<size_t>(var.ValueLength, r.ValueBytesAvailable(var)) / 4;
            translations_.clear();
            for (size_t i = 0; i < count; ++i) translations_.push_back(r.DWord(var.Value + 4 * i));
            return false;
        });
    };

    // Any other key ends the walk, keeping what was read before it.
    eachChild(root, [&](const TVersionBlock& child) {
        if (framework::SameText(child.Key, "StringFileInfo"))
            readStringFileInfo(child);
        else if (framework::SameText(child.Key, "VarFileInfo"))
            readVarFileInfo(child);
        else
            return false;
        return true;
    });

    // fileFlags_ keeps only the bits the mask marks as valid, and is left at 0 when the resource
    // is invalid.
    if (!invalid) fileFlags_ = fixedInfo_.dwFileFlags & fixedInfo_.dwFileFlagsMask;

    items_->Clear();
    for (int i = 0; i < itemList_->Count(); ++i) {
        // Every table number here came from languages_.size() at the time it was given, so
        // indexing languages_ with it stays in range.
        const uint32_t table = FromObject(itemList_->Objects(i));
        if (table == static_cast<uint32_t>(languageIndex_)) items_->Add((*itemList_)[i], AsObject(languages_[table]));
    }

    // The error is thrown only after both lists have been built.
    if (invalid) throw EKitFileVersionInfoError(kNoVersionInfo);
}

bool TKitFileVersionInfo::HasFileFlag(TKitFileFlag Flag) const {
    // The array follows the order of TKitFileFlag, so the enum value indexes its bit directly.
    static constexpr uint32_t kBits[] = {VS_FF_DEBUG,        VS_FF_INFOINFERRED,  VS_FF_PATCHED,
                                         VS_FF_PRERELEASE,   VS_FF_PRIVATEBUILD,  VS_FF_SPECIALBUILD};
    return (fileFlags_ & kBits[static_cast<int>(Flag)]) != 0;
}

const char* TKitFileVersionInfo::StandardKeyName(int Index) {
    return Index >= 1 && Index <= 12 ? kStandardKeys[Index - 1] : "";
}

std::string TKitFileVersionInfo::GetStandardKey(int Index) const {
    if (Index < 1 || Index > 12) return std::string();
    const std::string name = kStandardKeys[Index - 1];
    for (int i = 0; i < items_->Count(); ++i) {
        const std::string& entry = (*items_)[i];
        const size_t eq = entry.find('=');
        // The first entry whose name before its first '=' matches by SameText wins; the value is
        // everything after that '='.
        if (eq != std::string::npos && framework::SameText(entry.substr(0, eq), name)) return entry.substr(eq + 1);
    }
    return std::string();
}
