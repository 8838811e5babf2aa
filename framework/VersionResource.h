// Version resources (VS_VERSIONINFO) read byte by byte: the bounded block reader that every
// walk of a resource uses, the check a resource passes before the version API is asked
// anything about it, and the two queries the readers of version strings make.
//
// The version API trusts the length words it is given: VerQueryValue walks a block as far as
// its length says, and the ANSI query writes its conversions behind the block as far as the
// root's length says. So no resource reaches it unless its tree lies within what was read.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace framework {

// One block of a resource: where it starts and ends (inside its parent), its header words,
// its key (ANSI code page), and where its value and its children start. The children start
// where VerQueryValue looks for them: behind twice the value length for every type word but
// 0 in the 32-bit layout, so that the tree checked is the tree the version API walks.
struct TVersionBlock {
    size_t Start = 0;
    size_t End = 0;
    uint16_t ValueLength = 0;
    uint16_t Type = 1;
    std::string Key;
    size_t Value = 0;
    size_t Children = 0;
};

enum class TVersionHeader { vhOk, vhZeroLength, vhBad };

// Reads the blocks of a resource held in Data, every read bounded by the block being read
// and by Data. Wide: the 32-bit layout (a type word in the header, UTF-16 keys and texts);
// else the 16-bit one (no type word, ANSI keys and texts).
class TVersionReader {
public:
    TVersionReader(const std::string& Data, bool Wide) : data_(Data), wide_(Wide) {}
    // The 32-bit layout has a type word (0 or 1) at offset 4, where the 16-bit one has text.
    static bool IsWideLayout(const std::string& Data);

    bool Wide() const { return wide_; }
    size_t Size() const { return data_.size(); }
    // The next multiple of 4 from the start of the resource.
    static size_t Pad(size_t P) { return (P + 3) & ~static_cast<size_t>(3); }
    // Words at P; the caller has checked that they lie inside Data.
    uint16_t Word(size_t P) const;
    uint32_t DWord(size_t P) const;

    // The header of the block at P, which must lie inside [P, Limit): vhBad when its length
    // word reaches past Limit, is shorter than a header, or its key has no terminator inside
    // the block; vhZeroLength for a length word of 0 (which ends its level). The key is read
    // into Block only when asked: a walk that checks the tree needs only where it ends.
    TVersionHeader Header(size_t P, size_t Limit, TVersionBlock& Block, bool ReadKey = true) const;
    // Only zero bytes from P up to Limit (what may follow a zero length word).
    bool OnlyZerosUpTo(size_t P, size_t Limit) const;
    // The value bytes of a block, cut at the block's end.
    size_t ValueBytesAvailable(const TVersionBlock& Block) const;
    // Text at P: at most MaxChars UTF-16 characters, or ANSI bytes, up to a zero and never
    // past Limit; in the ANSI code page.
    std::string WideText(size_t P, size_t MaxChars, size_t Limit) const;
    std::string AnsiText(size_t P, size_t Limit) const;

private:
    const std::string& data_;
    bool wide_;
};

// The resource's tree is whole within the first Size bytes of Data: the root lies there,
// every block lies inside its parent with its key ending inside it, and after a zero length
// word (which ends its level) only zero bytes follow up to the parent's end.
bool VersionTreeIsSound(const std::string& Data, size_t Size);

// A buffer as GetFileVersionInfo fills it, of the size GetFileVersionInfoSize asks for, may be
// queried: it holds the 32-bit layout and its tree lies within the resource's own bytes. The
// size asked for holds the resource and as much again plus four bytes (the second half is
// where the ANSI queries write their conversions), so the resource is the first half. The
// 16-bit layout (16-bit programs) is refused: the wide queries copy its texts behind the
// block as far as their zero bytes, which nothing bounds.
bool VersionResourceIsSound(const std::string& Block);

// The version resource of the file FileName lies inside it: when the file is a PE image,
// every data entry below its version type lies inside the bytes of one of its sections in
// the file, and the headers that lead there lie inside the file. Files that are no PE image
// pass (the version API reads them by bounded reads), as do files it cannot open.
bool VersionDataInsideFile(const std::wstring& FileName);

// Queries of a resource as ReadVersionResource gives it, through the wide VerQueryValueW
// (which writes nothing into a 32-bit resource).
// The first "\VarFileInfo\Translation" value: low word language, high word code page.
bool VersionTranslation(const std::string& Block, uint32_t& Translation);
// The fixed part at "\": the value is at least a VS_FIXEDFILEINFO long (exactly, with
// ExactSize) and the fixed block lies inside the root block.
bool VersionFixedInfo(const std::string& Block, VS_FIXEDFILEINFO& Info, bool ExactSize);
// The text at SubBlock (such as "\StringFileInfo\040904b0\ProductName") in the ANSI code
// page, up to its terminating zero, its length and the end of its own block; false when the
// sub-block is not there.
bool VersionText(const std::string& Block, const std::wstring& SubBlock, std::string& Text);

}  // namespace framework
