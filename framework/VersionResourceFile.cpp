// Where a file's version resource lies, read from its PE headers before the version API is
// asked to copy it: the platform maps the file and copies as many bytes as the resource's
// data entry says, from where it says, without looking at the file's size.
#include "framework/VersionResource.h"

#include <windows.h>

#include <cstdint>
#include <cstring>

#include "framework/Handles.h"

namespace framework {

namespace {

// The file's bytes, every read bounded by its size.
class TFileBytes {
public:
    TFileBytes(const unsigned char* Data, uint64_t Size) : data_(Data), size_(Size) {}
    uint64_t Size() const { return size_; }
    bool Holds(uint64_t At, uint64_t Count) const { return At <= size_ && Count <= size_ - At; }
    // False when the bytes lie past the end.
    bool Word(uint64_t At, uint16_t& V) const { return Read(At, &V, 2); }
    bool DWord(uint64_t At, uint32_t& V) const { return Read(At, &V, 4); }

private:
    bool Read(uint64_t At, void* V, size_t N) const {
        if (!Holds(At, N)) return false;
        std::memcpy(V, data_ + At, N);
        return true;
    }
    const unsigned char* data_;
    uint64_t size_;
};

struct TSection {
    uint32_t Address;
    uint32_t RawSize;
    uint32_t RawOffset;
};

class TImage {
public:
    explicit TImage(const TFileBytes& F) : f_(F) {}

    enum class TShape { NotAnImage, Damaged, Read };

    // The section table and the resource directory's address; NotAnImage when the file is
    // no PE image (the platform reads such files itself, by bounded reads); Damaged when a
    // header an image needs lies past the end of the file.
    TShape ReadHeaders() {
        uint16_t mz = 0;
        uint32_t lfanew = 0;
        if (!f_.Word(0, mz) || mz != IMAGE_DOS_SIGNATURE || !f_.DWord(0x3C, lfanew)) return TShape::NotAnImage;
        uint32_t signature = 0;
        if (!f_.DWord(lfanew, signature) || signature != IMAGE_NT_SIGNATURE) return TShape::NotAnImage;
        uint16_t sections = 0, optionalSize = 0, magic = 0;
        const uint64_t optional = uint64_t{lfanew} + 24;
        if (!f_.Word(lfanew + 6, sections) || !f_.Word(lfanew + 20, optionalSize) || !f_.Word(optional, magic))
            return TShape::Damaged;
        uint64_t directories = 0, countAt = 0;
        if (magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
            countAt = optional + 92;
            directories = optional + 96;
        } else if (magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
            countAt = optional + 108;
            directories = optional + 112;
        } else {
            return TShape::NotAnImage;
        }
        uint32_t count = 0;
        if (!f_.DWord(countAt, count)) return TShape::Damaged;
        if (count > IMAGE_DIRECTORY_ENTRY_RESOURCE &&
            !f_.DWord(directories + 8 * IMAGE_DIRECTORY_ENTRY_RESOURCE, resourceAddress_))
            return TShape::Damaged;
        const uint64_t table = optional + optionalSize;
        for (uint16_t i = 0; i < sections; ++i) {
            const uint64_t at = table + 40 * uint64_t{i};
            TSection s{};
            if (!f_.DWord(at + 12, s.Address) || !f_.DWord(at + 16, s.RawSize) || !f_.DWord(at + 20, s.RawOffset))
                return TShape::Damaged;
            if (sectionCount_ < kMaxSections) sections_[sectionCount_++] = s;
        }
        return TShape::Read;
    }

    // Every data entry below the version type lies inside a section's bytes in the file.
    bool VersionDataInside() const {
        if (resourceAddress_ == 0) return true;
        uint64_t root = 0;
        if (!FileOffset(resourceAddress_, 16, root)) return false;
        int budget = kMaxVersionEntries;
        return EntriesInside(root, root, 0, budget);
    }

private:
    static constexpr int kMaxSections = 96;
    static constexpr uint16_t kVersionType = 16;
    // Far more names and languages than any file has; the bound keeps directories whose
    // entries all lead to one another from taking the time.
    static constexpr int kMaxVersionEntries = 4096;

    // The file offset of the Count bytes at the image address Address, when they lie inside
    // one section's bytes in the file (as the loader finds a section for an address).
    bool FileOffset(uint32_t Address, uint64_t Count, uint64_t& Offset) const {
        for (int i = 0; i < sectionCount_; ++i) {
            const TSection& s = sections_[i];
            if (Address < s.Address || Address - s.Address >= s.RawSize) continue;
            const uint64_t into = Address - s.Address;
            if (Count > s.RawSize - into) return false;
            Offset = uint64_t{s.RawOffset} + into;
            return f_.Holds(Offset, Count);
        }
        return false;
    }

    // The directory at Dir (offsets in it count from Root); Level 0 is the types, where only
    // the version type is followed; below it every name and language.
    bool EntriesInside(uint64_t Root, uint64_t Dir, int Level, int& Budget) const {
        uint16_t named = 0, ids = 0;
        if (!f_.Word(Dir + 12, named) || !f_.Word(Dir + 14, ids)) return false;
        const uint32_t entries = uint32_t{named} + ids;
        for (uint32_t i = 0; i < entries; ++i) {
            const uint64_t entry = Dir + 16 + 8 * uint64_t{i};
            uint32_t name = 0, target = 0;
            if (!f_.DWord(entry, name) || !f_.DWord(entry + 4, target)) return false;
            if (Level == 0 && name != kVersionType) continue;
            if (--Budget < 0) return false;
            const uint64_t at = Root + (target & 0x7FFFFFFFu);
            if (target & 0x80000000u) {
                // Three levels: type, name, language; deeper is no resource the loader finds.
                if (Level >= 2 || !EntriesInside(Root, at, Level + 1, Budget)) return false;
            } else if (!DataInside(at)) {
                return false;
            }
        }
        return true;
    }

    bool DataInside(uint64_t Entry) const {
        uint32_t address = 0, size = 0;
        uint64_t offset = 0;
        return f_.DWord(Entry, address) && f_.DWord(Entry + 4, size) && size <= f_.Size() &&
               FileOffset(address, size, offset);
    }

    const TFileBytes& f_;
    uint32_t resourceAddress_ = 0;
    TSection sections_[kMaxSections] = {};
    int sectionCount_ = 0;
};

}  // namespace

bool VersionDataInsideFile(const std::wstring& FileName) {
    // What cannot be opened here cannot be read by the version API either.
    UniqueHandle file(CreateFileW(FileName.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return true;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size) || size.QuadPart < 64) return true;
    UniqueKernelHandle mapping(CreateFileMappingW(file.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
    if (!mapping) return true;
    const void* view = MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0);
    if (!view) return true;
    const TFileBytes bytes(static_cast<const unsigned char*>(view), static_cast<uint64_t>(size.QuadPart));
    TImage image(bytes);
    bool inside = true;
    switch (image.ReadHeaders()) {
        case TImage::TShape::NotAnImage: break;
        case TImage::TShape::Damaged: inside = false; break;
        case TImage::TShape::Read: inside = image.VersionDataInside(); break;
    }
    UnmapViewOfFile(view);
    return inside;
}

}  // namespace framework
