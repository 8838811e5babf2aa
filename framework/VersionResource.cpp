/*
 * Walks version resources held in memory, with every read bounded, and answers the queries the
 * readers of version strings make. TVersionReader::Header parses one block and finds where its
 * value and children start. ChildrenAreSound repeats that walk through the whole tree to decide
 * whether a buffer may reach the version API. EndOfValueBlock follows the same walk to find the
 * block that a queried value lies in. The three queries hand the buffer to VerQueryValueW, then
 * check the pointer it returns against the buffer and the tree.
 */
#include "framework/VersionResource.h"

#include <windows.h>

#include <algorithm>
#include <cstring>

#include "framework/SysUtils.h"

namespace framework {

// The 32-bit layout holds a type word of 0 or 1 at offset 4, where the 16-bit layout holds key
// text, so a word of 2 or more means the 16-bit layout. The six-byte minimum keeps Word(4) inside
// Data.
bool TVersionReader::IsWideLayout(const std::string& Data) {
    return Data.size() >= 6 && TVersionReader(Data, true).Word(4) < 2;
}

uint16_t TVersionReader::Word(size_t P) const {
    uint16_t w = 0;
    std::memcpy(&w, data_.data() + P, 2);
    return w;
}

uint32_t TVersionReader::DWord(size_t P) const {
    uint32_t w = 0;
    std::memcpy(&w, data_.data() + P, 4);
    return w;
}

TVersionHeader TVersionReader::Header(size_t P, size_t Limit, TVersionBlock& Block, bool ReadKey) const {
    Limit = std::min(Limit, data_.size());
    const size_t headerSize = wide_ ? 6 : 4;
    // Limit is clamped to Data first, so every later Word read lies inside both the block and the
    // buffer.
    if (P >= Limit || Limit - P < 2) return TVersionHeader::vhBad;
    const uint16_t length = Word(P);
    if (length == 0) return TVersionHeader::vhZeroLength;
    if (length < headerSize || length > Limit - P) return TVersionHeader::vhBad;
    Block.Start = P;
    Block.End = P + length;
    Block.ValueLength = Word(P + 2);
    Block.Type = wide_ ? Word(P + 4) : 1;
    size_t q = P + headerSize;
    Block.Key.clear();
    const size_t keyStart = q;
    if (wide_) {
        for (;; q += 2) {
            // The check is a difference, so q never passes End. A key that runs to the block's
            // last byte without a zero word is vhBad.
            if (Block.End - q < 2) return TVersionHeader::vhBad;  // a key without its terminator
            if (Word(q) == 0) break;
        }
        if (ReadKey) Block.Key = WideText(keyStart, (q - keyStart) / 2, q);
        q += 2;
    } else {
        for (;; ++q) {
            if (q >= Block.End) return TVersionHeader::vhBad;
            if (data_[q] == 0) break;
        }
        if (ReadKey) Block.Key.assign(data_, keyStart, q - keyStart);
        ++q;
    }
    // Pad aligns the value to a multiple of 4 from the resource's start. Value and Children may
    // land past End; ValueBytesAvailable then gives 0.
    Block.Value = Pad(q);
    // Where the version API looks for the children: it counts the value in characters for
    // every type but 0, so a block of any other type word holds twice its value length.
    const size_t valueBytes = (wide_ && Block.Type != 0) ? size_t{Block.ValueLength} * 2 : Block.ValueLength;
    // For example, type 1 with ValueLength 10 and Value at 40 gives 20 value bytes and Children at
    // 60. Type 0 with ValueLength 52 keeps 52 bytes.
    Block.Children = Pad(Block.Value + valueBytes);
    return TVersionHeader::vhOk;
}

bool TVersionReader::OnlyZerosUpTo(size_t P, size_t Limit) const {
    Limit = std::min(Limit, data_.size());
    for (; P < Limit; ++P)
        if (data_[P] != 0) return false;
    return true;
}

size_t TVersionReader::ValueBytesAvailable(const TVersionBlock& Block) const {
    return Block.Value < Block.End ? Block.End - Block.Value : 0;
}

std::string TVersionReader::WideText(size_t P, size_t MaxChars, size_t Limit) const {
    Limit = std::min(Limit, data_.size());
    std::wstring s;
    for (size_t i = 0; i < MaxChars && Limit >= P + 2; ++i, P += 2) {
        const wchar_t c = static_cast<wchar_t>(Word(P));
        if (c == 0) break;
        s.push_back(c);
    }
    return WideToAnsi(s);
}

std::string TVersionReader::AnsiText(size_t P, size_t Limit) const {
    Limit = std::min(Limit, data_.size());
    std::string s;
    for (; P < Limit && data_[P] != 0; ++P) s.push_back(data_[P]);
    return s;
}

namespace {

// Deeper than any resource goes (root, file info, table, string); the bound keeps a
// hostile nesting from taking the stack.
constexpr int kMaxDepth = 16;

// The walk descends only into children that have children of their own. Past kMaxDepth, a block
// that still has children makes the tree unsound.
bool ChildrenAreSound(const TVersionReader& R, const TVersionBlock& Parent, int Depth) {
    for (size_t p = Parent.Children; p < Parent.End;) {
        TVersionBlock child;
        switch (R.Header(p, Parent.End, child, false)) {
            case TVersionHeader::vhZeroLength: return R.OnlyZerosUpTo(p, Parent.End);
            case TVersionHeader::vhBad: return false;
            case TVersionHeader::vhOk: break;
        }
        if (child.Children < child.End && (Depth >= kMaxDepth || !ChildrenAreSound(R, child, Depth + 1)))
            return false;
        // When padding carries p to Parent.End or beyond, the level ends there.
        p = TVersionReader::Pad(child.End);
    }
    return true;
}

// The end of the block below Parent (or Parent itself) whose value starts at At, along the
// tree the version API walks; 0 when no block's value starts there.
size_t EndOfValueBlock(const TVersionReader& R, const TVersionBlock& Parent, size_t At, int Depth) {
    if (Parent.Value == At) return Parent.End;
    for (size_t p = Parent.Children; p < Parent.End && Depth < kMaxDepth;) {
        TVersionBlock child;
        if (R.Header(p, Parent.End, child, false) != TVersionHeader::vhOk) return 0;
        // The end is inclusive, so a value starting exactly at a child's end is searched for
        // inside that child. The first header that is not vhOk gives 0.
        if (At >= child.Start && At <= child.End) return EndOfValueBlock(R, child, At, Depth + 1);
        p = TVersionReader::Pad(child.End);
    }
    return 0;
}

}  // namespace

bool VersionTreeIsSound(const std::string& Data, size_t Size) {
    const TVersionReader r(Data, TVersionReader::IsWideLayout(Data));
    TVersionBlock root;
    // Size bounds the root as well: a root length word reaching past the first Size bytes is
    // vhBad.
    return r.Header(0, std::min(Size, Data.size()), root, false) == TVersionHeader::vhOk &&
           ChildrenAreSound(r, root, 1);
}

bool VersionResourceIsSound(const std::string& Block) {
    // The resource is the first half of the buffer. For example, a 1004-byte buffer is checked as
    // a 500-byte resource.
    return Block.size() >= 4 && TVersionReader::IsWideLayout(Block) && VersionTreeIsSound(Block, (Block.size() - 4) / 2);
}

bool VersionTranslation(const std::string& Block, uint32_t& Translation) {
    void* value = nullptr;
    UINT length = 0;
    if (Block.empty() || !VerQueryValueW(Block.data(), L"\\VarFileInfo\\Translation", &value, &length) || !value ||
        length < 4)
        return false;
    const char* p = static_cast<const char*>(value);
    // The returned pointer is used only when all four bytes lie inside Block.
    if (p < Block.data() || p + 4 > Block.data() + Block.size()) return false;
    std::memcpy(&Translation, p, 4);
    return true;
}

bool VersionFixedInfo(const std::string& Block, VS_FIXEDFILEINFO& Info, bool ExactSize) {
    void* value = nullptr;
    UINT length = 0;
    if (Block.size() < 2 || !VerQueryValueW(Block.data(), L"\\", &value, &length) || !value) return false;
    // sizeof Info is 52 bytes, so ExactSize asks for exactly 52.
    if (ExactSize ? length != sizeof Info : length < sizeof Info) return false;
    // The API answers the root's value length, which may reach past the root: only a fixed
    // block within the root is the file's.
    const TVersionReader r(Block, true);
    // The root's length word, cut at the buffer's size, bounds the fixed block.
    const size_t rootEnd = std::min<size_t>(r.Word(0), Block.size());
    const char* p = static_cast<const char*>(value);
    if (p < Block.data() || static_cast<size_t>(p - Block.data()) > rootEnd ||
        rootEnd - static_cast<size_t>(p - Block.data()) < sizeof Info)
        return false;
    std::memcpy(&Info, p, sizeof Info);
    return true;
}

bool VersionText(const std::string& Block, const std::wstring& SubBlock, std::string& Text) {
    void* value = nullptr;
    UINT length = 0;
    if (Block.empty() || !VerQueryValueW(Block.data(), SubBlock.c_str(), &value, &length) || !value) return false;
    const char* p = static_cast<const char*>(value);
    // A pointer equal to the buffer's end passes here. EndOfValueBlock then has to place it inside
    // a block.
    if (p < Block.data() || p > Block.data() + Block.size()) return false;
    const TVersionReader r(Block, true);
    const size_t at = static_cast<size_t>(p - Block.data());
    // A length that counts bytes, or a value without its zero, stops at the value's block.
    TVersionBlock root;
    if (r.Header(0, r.Size(), root, false) != TVersionHeader::vhOk) return false;
    const size_t end = EndOfValueBlock(r, root, at, 1);
    if (end == 0) return false;
    // The API's length serves only as a character cap. WideText also stops at a zero or at the
    // value's block end, so a length counted in bytes cannot carry the read past that block.
    Text = r.WideText(at, length, end);
    return true;
}

}  // namespace framework
