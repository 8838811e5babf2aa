/*
 * Reads and writes GIF images for the picture framework. TUxGIFImage parses the in-memory file
 * into a header record (data_), which can be shared between images through Assign, and a list of
 * TUxGIFFrame objects. Each frame keeps its raw code data in a shared item together with the
 * extension blocks that preceded it. A frame's bitmap is decoded only when first asked for,
 * through Bitmap(), and frames built from other graphics are LZW-encoded only when the image is
 * saved. Saving first encodes frames that have no data, rebuilds their control blocks, picks the
 * version and recomputes the screen size, then writes header, tables, loop block, frames, comment
 * and trailer.
 */
#include "components/UxGIF.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "components/UxAni.h"
#include "components/UxColorReduction.h"
#include "components/UxUtils.h"

using namespace framework;

// When true, damaged or truncated code data only sets the Corrupted flags and keeps what could be
// decoded, and the code-size range check in Decode is skipped; when false, the same cases throw.
bool GIFTolerantDecoding = true;

namespace {

// Used by Decode when tolerant decoding is off, for code data that is too short for the frame's
// area or fails to decode.
[[noreturn]] void Corrupt() { throw EInvalidGraphic("GIF encoded data is corrupt"); }

// Indexed by TGIFVersion when the header is written; SaveToStream always sets gv87a or gv89a
// before it looks up the text.
const char* const kVersionText[] = {"\0\0\0", "87a", "89a"};
// Indexed by the integer value of TGIFExtensionType, so the order here must follow the enum; Write
// emits the entry right after '!' and Parse maps the same bytes back to types.
const uint8_t kLabels[] = {0xF9, 0x01, 0xFF, 0xFE};  // by TGIFExtensionType
// Application identifiers whose first sub-block Parse accepts as a loop count; SaveToStream writes
// only the first one.
const char* const kLoopIds[] = {"NETSCAPE2.0", "ANIMEXTS1.0"};

// A decoded frame may cover at most this many pixels without further thought; beyond it
// the codes must be able to fill the area. A code of w bits names an entry below 2^w,
// whose string is shorter than 2^w values, and 2^w / w grows with w: 4096 values per 12
// bits is the most any code data can give.
constexpr int64_t kFreeArea = int64_t{1} << 20;

// Smallest bit count from 1 to 8 whose power of two reaches count, e.g. 5 gives 3 (8 entries), 1
// or 2 give 1, and any count above 256 still gives 8. The result feeds the packed size fields and
// PutTable's padding.
int BitsForCount(int count) {
    int bits = 1;
    while ((1 << bits) < count && bits < 8) ++bits;
    return bits;
}

// The DIB bit count that holds a GIF depth.
int DibBits(int bits) {
    if (bits == 1) return 1;
    // GIF depths 2 and 3 have no DIB format of their own, so they are widened to 4 bits, and
    // depths 5 to 7 are widened to 8.
    if (bits >= 2 && bits <= 4) return 4;
    if (bits >= 5 && bits <= 8) return 8;
    throw EInvalidGraphic("Wrong number of colors; must be a power of 2");
}

// Bounded reading of the in-memory file.
struct Reader {
    // Refers to the caller's string, which must outlive the reader; pos is the next offset to
    // read, and TUxGIFFrame::Read starts one at the caller's position and copies pos back.
    const std::string& d;
    size_t pos = 0;
    size_t Left() const { return d.size() - pos; }
    uint8_t Byte() {
        // Raises the picture read error instead of reading past the end.
        if (pos >= d.size()) RaisePictureReadError();
        return static_cast<uint8_t>(d[pos++]);
    }
    uint16_t Word() {
        // The low byte is read in its own statement because the evaluation order of the operands
        // of | is unspecified, and the file stores the low byte first.
        const uint8_t lo = Byte();
        return static_cast<uint16_t>(lo | Byte() << 8);
    }
    std::string Bytes(size_t n) {
        // Checked before substr so a short file raises the read error rather than quietly
        // returning fewer bytes.
        if (n > Left()) RaisePictureReadError();
        std::string s = d.substr(pos, n);
        pos += n;
        return s;
    }
    // The next non-zero byte, 0 at the end of the data.
    uint8_t NextNonZero() {
        // Skips zero padding between blocks; Parse takes the 0 result as the end of the data.
        while (pos < d.size()) {
            const uint8_t b = static_cast<uint8_t>(d[pos++]);
            if (b) return b;
        }
        return 0;
    }
    // Data sub-blocks up to a zero size or the end of the data.
    std::vector<std::string> SubBlocks() {
        std::vector<std::string> blocks;
        while (pos < d.size()) {
            const size_t n = static_cast<uint8_t>(d[pos++]);
            if (n == 0) break;
            // A last block claiming more than remains is cut to what is left, so a truncated file
            // gives a short block rather than an error: a size byte of 200 with 50 bytes left
            // returns those 50 and leaves pos at the end.
            const size_t take = std::min(n, Left());
            blocks.push_back(d.substr(pos, take));
            pos += take;
        }
        return blocks;
    }
};

// Writes 16 bits low byte first; higher bits of v are dropped.
void PutWord(std::string& out, int v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

// Always writes 2^bits RGB triples, padding entries past Count with black, because the packed size
// field can only state powers of two: Count 5 with bits 3 writes 5 entries and 3 zero triples.
void PutTable(std::string& out, const TGIFColorTable& t, int bits) {
    for (int i = 0; i < (1 << bits); ++i)
        for (int c = 0; c < 3; ++c) out.push_back(static_cast<char>(i < t.Count ? t.Entries[i][c] : 0));
}

// Splits text into length-prefixed sub-blocks of at most 255 bytes, e.g. 600 bytes become 255, 255
// and 90. Empty text writes nothing, and no zero terminator is added; callers append it.
void PutSubBlocks(std::string& out, const std::string& text) {
    for (size_t at = 0; at < text.size(); at += 255) {
        const size_t n = std::min<size_t>(255, text.size() - at);
        out.push_back(static_cast<char>(n));
        out.append(text, at, n);
    }
}

void ReadTable(Reader& r, TGIFColorTable& t, int count) {
    // Bytes raises the read error on a short file before the table is touched; count comes from a
    // 3-bit field, so it is at most 256.
    const std::string bytes = r.Bytes(static_cast<size_t>(count) * 3);
    t.Count = count;
    std::memcpy(t.Entries, bytes.data(), bytes.size());
}

// Registers the class with the picture registry and the signatures for the program's life.
struct Registration {
    Registration() {
        // Called once before the registrations that take its result.
        CF_UXGIF();
        TPicture::RegisterFileFormat("gif", "CompuServe GIF Image", TUxGIFImage::Class());
        TPicture::RegisterClipboardFormat(CF_UXGIF(), TUxGIFImage::Class());
        AddGraphicSignature("GIF", 0, &TUxGIFImage::Class());
    }
    // Unregisters the class when static objects are destroyed at program exit.
    ~Registration() { TPicture::UnregisterGraphicClass(TUxGIFImage::Class()); }
} registration;

}  // namespace

// Compares exact RGB after ColorToRGB turns system colours into RGB, returning the first matching
// index or -1. Because Read makes the transparent entry unique, this finds that entry again when
// UpdateExtensions writes the frame.
int TGIFColorTable::IndexOf(TColor color) const {
    const COLORREF c = ColorToRGB(color);
    for (int i = 0; i < Count; ++i)
        if (Entries[i][0] == GetRValue(c) && Entries[i][1] == GetGValue(c) && Entries[i][2] == GetBValue(c)) return i;
    return -1;
}

void TExtension::Assign(const TExtension& source) {
    Type = source.Type;
    Data = source.Data;
    Fixed = source.Fixed;
}

// Joins the sub-blocks without separators, so a comment split into 255-byte blocks comes back as
// one text.
std::string TExtension::Text() const {
    std::string s;
    for (const auto& d : Data) s += d;
    return s;
}

// ---- TUxGIFFrame ----------------------------------------------------------------------

TUxGIFFrame::TUxGIFFrame(TUxGIFImage* owner) : owner_(owner), item_(std::make_shared<TGIFItem>()) {}
TUxGIFFrame::~TUxGIFFrame() = default;

// Searches from the back so the most recently added extension of a type wins; Comment() relies on
// this to reuse the block it appended.
TExtension* TUxGIFFrame::FindExtension(TGIFExtensionType type) const {
    for (auto it = extensions_.rbegin(); it != extensions_.rend(); ++it)
        if ((*it)->Type == type) return it->get();
    return nullptr;
}

// Gives the sub-block list of the frame's comment, appending an empty comment extension first when
// none exists; UpdateExtensions later drops comments whose text is empty.
std::vector<std::string>& TUxGIFFrame::Comment() {
    TExtension* e = FindExtension(TGIFExtensionType::etComment);
    if (!e) {
        extensions_.push_back(std::make_unique<TExtension>(TGIFExtensionType::etComment));
        e = extensions_.back().get();
    }
    return e->Data;
}

int TUxGIFFrame::Width() const {
    // A decoded or assigned bitmap wins over the item's size, since a frame made from another
    // graphic has a bitmap before it has code data; with neither the result is 0.
    if (bitmap_ && !bitmap_->Empty()) return bitmap_->Width();
    return HasData() ? item_->Width : 0;
}

int TUxGIFFrame::Height() const {
    if (bitmap_ && !bitmap_->Empty()) return bitmap_->Height();
    return HasData() ? item_->Height : 0;
}

// Called by Parse with pos just after the ',' separator. Reads descriptor, optional local table
// and the code data, then takes over the extensions gathered before the image. pos is updated even
// when an exception leaves, so Parse knows how far reading got, and item_ is replaced only on
// success.
void TUxGIFFrame::Read(const std::string& data, size_t& pos, std::vector<std::unique_ptr<TExtension>> extensions) {
    Reader r{data, pos};
    // A frame being read is new: its own item is still unshared.
    auto item = item_.use_count() == 1 ? item_ : std::make_shared<TGIFItem>();
    // Keeps the global depth that Parse stored in item_ before calling; it stands when the frame
    // has no local table.
    item->BitsPerPixel = item_->BitsPerPixel;
    try {
        Origin.x = r.Word();
        Origin.y = r.Word();
        item->Width = r.Word();
        item->Height = r.Word();
        item->Packed = r.Byte();
        Interlaced = (item->Packed & 0x40) != 0;
        const TGIFColorTable& global = owner_->data_->ColorTable;
        bool haveTable = true;
        // Bit 0x80 of the packed byte flags a local table of 2^(low three bits + 1) entries, e.g.
        // packed 0x83 gives 16 entries.
        if (item->Packed & 0x80) {
            item->BitsPerPixel = (item->Packed & 7) + 1;
            ReadTable(r, item->ColorTable, 1 << item->BitsPerPixel);
            LocalColors = true;
        } else if (global.Count > 0) {
            // A copy, so the transparent-colour adjustment below changes only this frame's table,
            // not the global one.
            item->ColorTable = global;
        } else {
            haveTable = false;  // legal: a file may have no table at all
        }
        // The code-size byte and every sub-block, through the terminator.
        const size_t start = r.pos;
        // No byte left for the code size: the frame is marked corrupt and its item gets no image
        // data.
        if (r.Left() == 0) {
            Corrupted = true;
        } else {
            const uint8_t codeSize = r.Byte();
            bool terminated = false;
            // Walks the sub-block lengths without copying; a zero length is the terminator and is
            // included in ImageData.
            while (r.Left() > 0) {
                const size_t n = r.Byte();
                if (n == 0) {
                    terminated = true;
                    break;
                }
                // A block longer than what remains moves pos to the end, so all remaining bytes
                // join ImageData and the data counts as unterminated.
                if (n > r.Left()) {
                    r.pos = data.size();
                    break;
                }
                r.pos += n;
            }
            // Unterminated data is kept and marked in tolerant mode; otherwise the read error
            // leaves through the catch below, which reports pos first.
            if (!terminated) {
                Corrupted = true;
                if (!GIFTolerantDecoding) RaisePictureReadError();
            }
            item->ImageData = data.substr(start, r.pos - start);
            if (!haveTable) {
                // Without any table the depth follows the code size; grey levels show it.
                item->BitsPerPixel = std::clamp<int>(codeSize, 1, 8);
                item->ColorTable.Count = 1 << item->BitsPerPixel;
                for (int i = 0; i < item->ColorTable.Count; ++i)
                    for (int c = 0; c < 3; ++c)
                        item->ColorTable.Entries[i][c] = static_cast<uint8_t>(i * 255 / (item->ColorTable.Count - 1));
            }
        }
        // A zero width or height in the descriptor is taken from the logical screen size read by
        // Parse.
        if (item->Width == 0) item->Width = owner_->screenWidth_;
        if (item->Height == 0) item->Height = owner_->screenHeight_;
        extensions_ = std::move(extensions);
        int delay = 0;
        TExtension* gc = nullptr;
        // Only graphic control blocks with at least 6 fixed bytes count; with several, the last
        // supplies disposal and transparency while the largest delay is used.
        for (const auto& e : extensions_) {
            if (e->Type != TGIFExtensionType::etGraphicControl || e->Fixed.size() < 6) continue;
            gc = e.get();
            delay = std::max(delay, static_cast<uint8_t>(e->Fixed[2]) | static_cast<uint8_t>(e->Fixed[3]) << 8);
        }
        // The delay is in hundredths of a second and AnimateInterval in milliseconds, capped at
        // 65535: delay 7 gives 70 ms, delay 10000 would give 100000 and is held at 65535.
        AnimateInterval = static_cast<uint16_t>(std::min(delay * 10, 65535));
        TransparentColor = clNone;
        if (gc) {
            const uint8_t packed = static_cast<uint8_t>(gc->Fixed[1]);
            // Disposal sits in bits 2 to 4 of the control block's packed byte.
            DisposalMethod = (packed >> 2) & 7;
            const int ti = static_cast<uint8_t>(gc->Fixed[4]);
            TGIFColorTable& t = item->ColorTable;
            // Bit 0 flags a transparent index; an index outside the table is ignored and the frame
            // keeps no transparent colour.
            if ((packed & 1) && ti < t.Count) {
                // The transparent colour must be unique in the table, or other pixels of
                // that colour would vanish too: step its blue until it is.
                // Only entries of the same red and green can clash: note their blues once.
                bool taken[256] = {};
                for (int j = 0; j < t.Count; ++j)
                    if (j != ti && t.Entries[j][0] == t.Entries[ti][0] && t.Entries[j][1] == t.Entries[ti][1])
                        taken[t.Entries[j][2]] = true;
                // At most 255 other entries leave a free blue, reached within two sweeps.
                int dir = -1;
                // Blue first steps down, turns upward at 0 and down again at 255; the guard caps
                // the search at 1024 steps. Example: blue 5 with 5 and 4 taken by other entries
                // ends at 3.
                for (int guard = 0; guard < 1024 && taken[t.Entries[ti][2]]; ++guard) {
                    uint8_t& b = t.Entries[ti][2];
                    if (b == 0) dir = 1;
                    else if (b == 255) dir = -1;
                    b = static_cast<uint8_t>(b + dir);
                }
                // The changed entry stays in the item's table, so the decoded bitmap paints
                // transparent pixels in this unique colour.
                TransparentColor = static_cast<TColor>(RGB(t.Entries[ti][0], t.Entries[ti][1], t.Entries[ti][2]));
            }
        }
    } catch (...) {
        // Reports how far reading got before passing the failure on to Parse.
        pos = r.pos;
        throw;
    }
    item_ = std::move(item);
    pos = r.pos;
}

TBitmap& TUxGIFFrame::Bitmap() {
    // An existing non-empty bitmap is returned as is; otherwise a fresh bitmap is filled from the
    // code data when there is any. If Decode throws, the empty bitmap stays and the next call
    // tries again.
    if (bitmap_ && !bitmap_->Empty()) return *bitmap_;
    bitmap_ = std::make_unique<TBitmap>();
    if (HasData()) Decode();
    return *bitmap_;
}

// Decodes the item's LZW data into a palette DIB section that becomes the bitmap's handle,
// reporting progress from 0 to 100 through the owning image.
void TUxGIFFrame::Decode() {
    const TGIFItem& item = *item_;
    const int w = item.Width, h = item.Height;
    if (w <= 0 || h <= 0) return;
    // DibBits throws for a depth outside 1 to 8 before anything is allocated.
    const int bitCount = DibBits(item.BitsPerPixel);
    const std::string& raw = item.ImageData;
    const int codeSize = static_cast<uint8_t>(raw[0]);
    if ((codeSize < 2 || codeSize > 9) && !GIFTolerantDecoding) throw EInvalidGraphic("GIF code size not in range 2 to 9");
    // No bitmap larger than the codes can fill: a tiny file must not ask for a huge one.
    size_t codeBytes = 0;
    // Sums the payload bytes of the sub-blocks after the code-size byte, counting a cut last block
    // only up to the end of the data.
    for (size_t at = 1; at < raw.size();) {
        const size_t n = static_cast<uint8_t>(raw[at++]);
        if (n == 0) break;
        codeBytes += std::min(n, raw.size() - at);
        at += n;
    }
    const int64_t area = int64_t{w} * h;
    // Each code byte gives 8 bits and at most 4096 values per 12 bits: 100 code bytes allow
    // max(1048576, 273066) pixels, so 2000x1000 is refused while 1024x1024 still passes.
    if (area > std::max<int64_t>(kFreeArea, static_cast<int64_t>(codeBytes) * 8 * 4096 / 12)) {
        // Nothing to show: the frame stays without a picture.
        if (!GIFTolerantDecoding) Corrupt();
        Corrupted = true;
        owner_->Corrupted = true;
        return;
    }

    owner_->Progress(TProgressStage::psStarting, 0);
    std::vector<uint8_t> values;
    const TLzwDecoded decoded = LzwDecode(raw, values, static_cast<size_t>(area));
    // Fewer values than the area are accepted when decoded.Ended is set; otherwise, or when
    // decoded.Corrupt is set, the frame is marked and what was decoded is still drawn.
    if (decoded.Corrupt || (decoded.Pixels < static_cast<size_t>(area) && !decoded.Ended)) {
        // Damaged, or the data end before the picture: keep what was decoded.
        if (!GIFTolerantDecoding) {
            owner_->Progress(TProgressStage::psEnding, 0, "GIF encoded data is corrupt");
            Corrupt();
        }
        Corrupted = true;
    }

    // The values go into a DIB section (bottom-up rows; interlaced files store the rows in
    // passes at 0, 4, 2, 1 with steps 8, 8, 4, 2).
    const int64_t stride = ((int64_t{w} * bitCount + 31) / 32) * 4;
    struct {
        BITMAPINFOHEADER h;
        RGBQUAD colors[256];
    } info{};
    info.h.biSize = sizeof info.h;
    info.h.biWidth = w;
    info.h.biHeight = h;
    info.h.biPlanes = 1;
    info.h.biBitCount = static_cast<WORD>(bitCount);
    info.h.biCompression = BI_RGB;
    info.h.biSizeImage = static_cast<DWORD>(stride * h);
    info.h.biClrUsed = 1u << bitCount;
    // RGBQUAD holds blue first, hence the reversed order; entries beyond the table's Count become
    // grey.
    for (int i = 0; i < (1 << bitCount); ++i) {
        const uint8_t* e = item.ColorTable.Entries[i];
        info.colors[i] = i < item.ColorTable.Count ? RGBQUAD{e[2], e[1], e[0], 0} : RGBQUAD{128, 128, 128, 0};
    }
    void* bits = nullptr;
    // dib holds the handle until release() passes it to the bitmap, after every row has been
    // written.
    TGdiObject dib(GDICheck(CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, &bits, nullptr, 0)));
    uint8_t* pixels = static_cast<uint8_t*>(bits);
    // Keeps each 4-bit value inside its own nibble, so an out-of-range index cannot spill into the
    // neighbouring pixel.
    const uint8_t mask = static_cast<uint8_t>((1u << bitCount) - 1);
    static const int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
    // Counts the rows reached by decoded values, rounding up, e.g. 30 values at width 10 give 3
    // rows; rows beyond these are not written.
    const int rowsDecoded = static_cast<int>(std::min<int64_t>(h, (static_cast<int64_t>(decoded.Pixels) + w - 1) / w));
    int pass = 0, y = 0;
    for (int n = 0; n < rowsDecoded; ++n) {
        const uint8_t* from = values.data() + static_cast<size_t>(n) * w;
        // A positive biHeight makes the DIB bottom-up, so picture row y goes to DIB row h - 1 - y.
        uint8_t* row = pixels + static_cast<int64_t>(h - 1 - y) * stride;
        switch (bitCount) {
            case 8: std::memcpy(row, from, static_cast<size_t>(w)); break;
            case 4:
                // Even x goes to the high nibble and odd x to the low one: values 3 and 5 make the
                // byte 0x35.
                for (int x = 0; x < w; ++x) row[x >> 1] |= static_cast<uint8_t>(x & 1 ? from[x] & mask : (from[x] & mask) << 4);
                break;
            default:
                // The leftmost pixel goes to the most significant bit, and only the lowest bit of
                // each value is used.
                for (int x = 0; x < w; ++x) row[x >> 3] |= static_cast<uint8_t>((from[x] & 1) << (7 - (x & 7)));
                break;
        }
        if (Interlaced) {
            // When y passes the bottom the next pass starts; the while also skips passes whose
            // start already lies outside. Height 5 gives rows 0, 4, 2, 1, 3, and height 3 gives 0,
            // 2, 1.
            y += kStep[pass];
            while (y >= h && pass < 3) y = kStart[++pass];
        } else {
            ++y;
        }
        // Progress every 64 rows, as a share of the full height.
        if (((n + 1) & 63) == 0) owner_->Progress(TProgressStage::psRunning, static_cast<int>(int64_t{n + 1} * 100 / h));
    }
    if (Corrupted) owner_->Corrupted = true;

    bitmap_->SetHandle(static_cast<HBITMAP>(dib.release()));
    owner_->Progress(TProgressStage::psEnding, 100);
}

// Rebuilds the item from the bitmap: a 1, 4 or 8-bit bitmap is saved as is, any other is reduced
// to 8 bits (grey when GrayScale). The DIB headers are checked, the palette becomes the colour
// table and the pixels are unpacked to one top-down byte each, then LZW-encoded.
void TUxGIFFrame::Encode() {
    if (!bitmap_ || bitmap_->Empty()) throw EInvalidGraphic("No GIF Data to write");
    std::string bmp;
    const TPixelFormat f = bitmap_->PixelFormat();
    if (f == TPixelFormat::pf1bit || f == TPixelFormat::pf4bit || f == TPixelFormat::pf8bit) {
        TMemoryStream s;
        bitmap_->SaveToStream(s);
        bmp = s.Bytes();
    } else {
        bmp = BitmapToMemoryStream(*bitmap_, TPixelFormat::pf8bit,
                                   GrayScale ? TColorReduction::rmGrayScale : DefaultColorReduction)
                  ->Bytes();
    }
    // 54 bytes are the 14-byte file header and the 40-byte info header copied next.
    if (bmp.size() < 54) throw EInvalidGraphic("GIF image encoding error");
    BITMAPFILEHEADER fh;
    BITMAPINFOHEADER ih;
    std::memcpy(&fh, bmp.data(), 14);
    std::memcpy(&ih, bmp.data() + 14, 40);
    const int bits = ih.biBitCount;
    if (bits != 1 && bits != 4 && bits != 8) throw EInvalidGraphic("GIF image encoding error");
    const int w = ih.biWidth, h = std::abs(ih.biHeight);
    const int64_t stride = ((int64_t{w} * bits + 31) / 32) * 4;
    // The palette follows the info header, whose real size is biSize and may exceed 40.
    const size_t palAt = 14 + ih.biSize;
    const int entries = std::min(1 << bits, 256);
    // Both the pixel rows and the palette must lie inside the bytes before any of them is read.
    if (fh.bfOffBits + static_cast<size_t>(stride * h) > bmp.size() || palAt + 4u * entries > bmp.size())
        throw EInvalidGraphic("GIF image encoding error");
    owner_->Progress(TProgressStage::psStarting, 0);
    auto item = std::make_shared<TGIFItem>();
    item->Width = w;
    item->Height = h;
    item->BitsPerPixel = bits;
    item->ColorTable.Count = entries;
    // biClrUsed 0 means all 2^bits entries; with fewer, the rest stay black: 8 bits with biClrUsed
    // 20 gives 256 entries, 20 from the file.
    const DWORD used = ih.biClrUsed ? std::min<DWORD>(ih.biClrUsed, entries) : static_cast<DWORD>(entries);
    for (int i = 0; i < entries; ++i) {
        RGBQUAD q{0, 0, 0, 0};
        if (static_cast<DWORD>(i) < used) std::memcpy(&q, bmp.data() + palAt + 4 * i, 4);
        item->ColorTable.Entries[i][0] = q.rgbRed;
        item->ColorTable.Entries[i][1] = q.rgbGreen;
        item->ColorTable.Entries[i][2] = q.rgbBlue;
    }
    // The pixels are encoded in plain row order, so the frame must no longer claim interlacing.
    Interlaced = false;
    std::vector<uint8_t> px(static_cast<size_t>(w) * h);
    const bool bottomUp = ih.biHeight > 0;
    for (int y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const uint8_t*>(bmp.data()) + fh.bfOffBits + (bottomUp ? h - 1 - y : y) * stride;
        uint8_t* out = px.data() + static_cast<size_t>(y) * w;
        for (int x = 0; x < w; ++x)
            out[x] = bits == 8 ? row[x] : bits == 4 ? ((row[x >> 1] >> (x & 1 ? 0 : 4)) & 15) : ((row[x >> 3] >> (7 - (x & 7))) & 1);
    }
    LzwEncode(px, bits, item->ImageData);
    item_ = item;
    TGIFColorTable& global = owner_->data_->ColorTable;
    // The first frame encoded into an image without a global table supplies it and then uses it;
    // later frames keep a local table only when their whole table struct differs byte for byte
    // from the global one.
    if (global.Count == 0) {
        global = item->ColorTable;
        owner_->data_->BitsPerPixel = bits;
        owner_->data_->ColorResBits = bits;
        LocalColors = false;
    } else {
        LocalColors = std::memcmp(&global, &item->ColorTable, sizeof global) != 0;
    }
    // This frame's size may have changed, so the screen size is recomputed from all frames.
    owner_->UpdateScreenSize();
    owner_->Progress(TProgressStage::psEnding, 100);
}

// Brings the graphic control block in line with the frame's properties before writing: one is
// added only when there is a delay, transparency or disposal to state, and an existing one is
// always rewritten. Empty comments are removed.
void TUxGIFFrame::UpdateExtensions() {
    TExtension* gc = FindExtension(TGIFExtensionType::etGraphicControl);
    if (!gc && (AnimateInterval || TransparentColor != clNone || DisposalMethod)) {
        extensions_.push_back(std::make_unique<TExtension>(TGIFExtensionType::etGraphicControl));
        gc = extensions_.back().get();
        gc->Fixed = std::string("\x04\0\0\0\0\0", 6);
    }
    if (gc) {
        gc->Fixed.resize(6, '\0');
        gc->Fixed[0] = 4;
        // Milliseconds back to hundredths, dropping the remainder: 70 ms gives 7, 65535 gives
        // 6553.
        const int delay = AnimateInterval / 10;
        gc->Fixed[2] = static_cast<char>(delay & 0xFF);
        gc->Fixed[3] = static_cast<char>(delay >> 8);
        // Clears bit 0 (transparency) and bits 2 to 4 (disposal), keeping any other bits read from
        // the file.
        uint8_t packed = static_cast<uint8_t>(gc->Fixed[1]) & ~0x1Du;
        // Transparency is written only when the colour is exactly in the item's table; otherwise
        // the flag stays cleared and the old index byte is left.
        const int ti = TransparentColor == clNone ? -1 : item_->ColorTable.IndexOf(TransparentColor);
        if (ti >= 0) {
            packed |= 1;
            gc->Fixed[4] = static_cast<char>(ti);
        }
        packed |= static_cast<uint8_t>((DisposalMethod & 7) << 2);
        gc->Fixed[1] = static_cast<char>(packed);
        // The block's terminator: Write copies Fixed whole and adds no terminator for graphic
        // control blocks.
        gc->Fixed[5] = 0;
    }
    // Comment() can leave empty comment blocks behind; without this Write would emit a label
    // followed only by a terminator.
    std::erase_if(extensions_, [](const std::unique_ptr<TExtension>& e) {
        return e->Type == TGIFExtensionType::etComment && e->Text().empty();
    });
}

// Appends the frame's extensions, descriptor, optional local table and stored code data; the code
// data is never re-encoded here, so SaveToStream runs Encode and UpdateExtensions first.
void TUxGIFFrame::Write(std::string& out) {
    for (const auto& e : extensions_) {
        out.push_back('!');
        out.push_back(static_cast<char>(kLabels[static_cast<int>(e->Type)]));
        out += e->Fixed;
        // A graphic control block's Fixed already ends with its terminator; other types get
        // sub-blocks and a zero byte, and empty entries are skipped since a zero length would end
        // the block early.
        if (e->Type != TGIFExtensionType::etGraphicControl) {
            for (const auto& d : e->Data)
                if (!d.empty()) PutSubBlocks(out, d);
            out.push_back('\0');
        }
    }
    out.push_back(',');
    PutWord(out, Origin.x);
    PutWord(out, Origin.y);
    PutWord(out, item_->Width);
    PutWord(out, item_->Height);
    // The size field is recomputed from Count: 16 entries give bits 4, written as 3 in the low
    // field.
    const int bits = BitsForCount(item_->ColorTable.Count);
    uint8_t packed = LocalColors ? static_cast<uint8_t>(0x80 | (bits - 1)) : 0;
    if (Interlaced) packed |= 0x40;
    out.push_back(static_cast<char>(packed));
    if (LocalColors) PutTable(out, item_->ColorTable, bits);
    out += item_->ImageData;
}

// The item is shared, not copied, so both frames use the same code data until one is read or
// encoded again. A frame from another image keeps a local table, as this image's global table may
// differ. The bitmap is copied, but only the last comment extension is kept; control blocks are
// rebuilt from properties on save.
void TUxGIFFrame::Assign(const TUxGIFFrame& source) {
    if (&source == this) return;
    item_ = source.item_;
    LocalColors = source.owner_ == owner_ ? source.LocalColors : true;
    Origin = source.Origin;
    Interlaced = source.Interlaced;
    bitmap_.reset();
    if (source.bitmap_ && !source.bitmap_->Empty()) {
        bitmap_ = std::make_unique<TBitmap>();
        bitmap_->Assign(*source.bitmap_);
    }
    TransparentColor = source.TransparentColor;
    AnimateInterval = source.AnimateInterval;
    DisposalMethod = source.DisposalMethod;
    GrayScale = source.GrayScale;
    Corrupted = source.Corrupted;
    extensions_.clear();
    if (TExtension* c = source.FindExtension(TGIFExtensionType::etComment)) {
        extensions_.push_back(std::make_unique<TExtension>(c->Type));
        extensions_.back()->Assign(*c);
    }
}

void TUxGIFFrame::Assign(TGraphic& source) {
    // A GIF image gives its current frame, or frame 0 when its index is out of range; an empty one
    // leaves this frame unchanged.
    if (auto* gif = dynamic_cast<TUxGIFImage*>(&source)) {
        if (gif->Count() == 0) return;
        const int i = gif->index_ >= 0 && gif->index_ < gif->Count() ? gif->index_ : 0;
        Assign(gif->Frames(i));
        return;
    }
    // For other graphics the code data starts empty; SaveToStream later encodes it from the
    // bitmap.
    item_ = std::make_shared<TGIFItem>();
    extensions_.clear();
    bitmap_ = std::make_unique<TBitmap>();
    TransparentColor = clNone;
    if (auto* b = dynamic_cast<TBitmap*>(&source)) {
        bitmap_->Assign(*b);  // keeps a monochrome bitmap monochrome
        if (b->Transparent()) TransparentColor = b->TransparentColor();
    } else {
        // Other graphics are drawn on magenta, which then stands for their transparency.
        bitmap_->SetSize(std::max(1, source.Width()), std::max(1, source.Height()));
        RECT all{0, 0, bitmap_->Width(), bitmap_->Height()};
        bitmap_->Canvas().Brush().SetColor(clFuchsia);
        bitmap_->Canvas().FillRect(all);
        bitmap_->Canvas().Draw(0, 0, source);
        // Icons are always treated as having transparent areas.
        if (source.Transparent() || dynamic_cast<TIcon*>(&source)) TransparentColor = clFuchsia;
    }
    item_->Width = bitmap_->Width();
    item_->Height = bitmap_->Height();
    owner_->UpdateScreenSize();
}

void TUxGIFFrame::AssignTo(TBitmap& dest) {
    // Bitmap() decodes the frame first if needed.
    dest.Assign(Bitmap());
    if (TransparentColor != clNone && !dest.Empty()) {
        // The colour the bitmap can show nearest to the frame's transparent colour, not
        // whatever its corner pixel holds.
        dest.SetTransparentColor(static_cast<TColor>(GetNearestColor(dest.Canvas().Handle(), ColorToRGB(TransparentColor))));
        dest.SetTransparent(true);
    } else {
        dest.SetTransparent(false);
    }
}

void TUxGIFFrame::Draw(TCanvas& canvas, const RECT& rect, bool transparent) {
    TBitmap& b = Bitmap();
    if (b.Empty()) return;
    if (transparent && TransparentColor != clNone) {
        DrawBitmapTransparentStretched(canvas, b, TransparentColor, rect, RECT{0, 0, 0, 0});
    } else {
        canvas.StretchDraw(rect, b);
    }
}

// ---- TUxGIFImage ----------------------------------------------------------------------

const TGraphicClass& TUxGIFImage::Class() {
    // The factory the picture registry uses to create empty images.
    static const TGraphicClass c{"TUxGIFImage", [] { return std::unique_ptr<TGraphic>(new TUxGIFImage); }};
    return c;
}

TUxGIFImage::TUxGIFImage() {
    // Transparent is on by default, so frames with a transparent colour draw transparently.
    Reset();
    SetTransparent(true);
}

TUxGIFImage::~TUxGIFImage() { frames_.clear(); }

void TUxGIFImage::Reset() {
    // A new header record instead of clearing, since another image may share the old one after
    // Assign.
    data_ = std::make_shared<TGIFData>();
    frames_.clear();
    Corrupted = false;
    index_ = -1;
    BackgroundColor = clNone;
    RepeatCount = 1;
    Looping = false;
    version_ = TGIFVersion::gvNone;
    screenWidth_ = screenHeight_ = 0;
}

void TUxGIFImage::Progress(TProgressStage stage, int percent, const std::string& message) {
    // Listeners always see a percentage clamped to 0..100.
    if (OnProgress) OnProgress(this, stage, std::clamp(percent, 0, 100), message);
}

// Reads header, screen descriptor and optional global table, then blocks until the trailer or the
// end. Extensions gather until the next image takes them; comments after the last image become the
// image comment.
void TUxGIFImage::Parse(const std::string& d) {
    Reset();
    if (d.empty()) return;
    Reader r{d};
    // Empty data leaves an empty image; otherwise at least "GIF" plus a three-byte version is
    // needed.
    if (d.size() < 6 || d.compare(0, 3, "GIF") != 0) throw EInvalidGraphic("Unknown GIF version");
    const std::string ver = d.substr(3, 3);
    if (ver == "87a") version_ = TGIFVersion::gv87a;
    else if (ver == "89a") version_ = TGIFVersion::gv89a;
    else throw EInvalidGraphic("Unknown GIF version");
    r.pos = 6;
    screenWidth_ = r.Word();
    screenHeight_ = r.Word();
    const uint8_t packed = r.Byte(), background = r.Byte();
    data_->AspectRatio = r.Byte();
    // Low three bits give the depth, bits 4 to 6 the colour resolution, the top bit a global
    // table: 0xF7 means a 256-entry table and ColorResBits 8.
    data_->BitsPerPixel = (packed & 7) + 1;
    data_->ColorResBits = ((packed >> 4) & 7) + 1;
    if (packed & 0x80) {
        ReadTable(r, data_->ColorTable, 1 << data_->BitsPerPixel);
        // A background index outside the table leaves BackgroundColor at clNone.
        if (background < data_->ColorTable.Count) {
            const uint8_t* e = data_->ColorTable.Entries[background];
            BackgroundColor = static_cast<TColor>(RGB(e[0], e[1], e[2]));
        }
    }
    std::vector<std::unique_ptr<TExtension>> gathered;
    // Moves the gathered comment blocks into the image comment, separated by blank lines; other
    // gathered blocks are dropped.
    auto addComments = [&] {
        for (const auto& e : gathered) {
            if (e->Type != TGIFExtensionType::etComment) continue;
            if (data_->Comment.Count() > 0) data_->Comment.Add("\r\n\r\n");
            data_->Comment.Add(e->Text());
        }
        gathered.clear();
    };
    // Zero bytes between blocks are skipped, and the 0 result at the end of the data ends the loop
    // like the trailer.
    uint8_t intro = r.NextNonZero();
    try {
    while (intro != 0 && intro != ';') {
        while (intro == '!') {
            const uint8_t label = r.Byte();
            if (label == 0xF9) {
                auto e = std::make_unique<TExtension>(TGIFExtensionType::etGraphicControl);
                // The 6 fixed bytes are kept raw; Read uses them only when all 6 are there.
                e->Fixed = r.Bytes(6);
                gathered.push_back(std::move(e));
            } else if (label == 0xFE) {
                auto e = std::make_unique<TExtension>(TGIFExtensionType::etComment);
                e->Data = r.SubBlocks();
                gathered.push_back(std::move(e));
            } else if (label == 0x01) {
                // Plain text blocks are skipped, and the extensions gathered before them are
                // dropped so they do not attach to the next image.
                r.Bytes(13);
                r.SubBlocks();
                gathered.clear();
            } else if (label == 0xFF) {
                // One size byte and an 11-byte identifier.
                const std::string fixed = r.Bytes(12);
                const auto blocks = r.SubBlocks();
                const std::string id = fixed.substr(1, 11);
                // The first sub-block must start with 1 and carry a 16-bit count after it; the
                // count is capped at 30000.
                if ((id == kLoopIds[0] || id == kLoopIds[1]) && !blocks.empty() && blocks[0].size() >= 3 &&
                    blocks[0][0] == 1) {
                    Looping = true;
                    const int count = static_cast<uint8_t>(blocks[0][1]) | static_cast<uint8_t>(blocks[0][2]) << 8;
                    RepeatCount = static_cast<uint16_t>(std::min(count, 30000));
                }
            } else {
                char text[64];
                std::snprintf(text, sizeof text, "Unrecognized extension block: %.2x", label);
                throw EInvalidGraphic(text);
            }
            // The end of the data counts as the trailer, ending both loops.
            intro = r.Left() == 0 ? ';' : r.NextNonZero();
        }
        if (intro == ',') {
            auto frame = std::make_unique<TUxGIFFrame>(this);
            const int count = data_->ColorTable.Count;
            if (count > 0 && (count & (count - 1)) != 0)
                throw EInvalidGraphic("Wrong number of colors; must be a power of 2");
            // Read falls back to this depth when the frame has no local table.
            frame->item_->BitsPerPixel = data_->BitsPerPixel;
            // Read moves r.pos even when it throws; the frame is added only afterwards, so one
            // failing inside Read is dropped.
            frame->Read(d, r.pos, std::move(gathered));
            gathered.clear();
            if (frame->Corrupted) Corrupted = true;
            frames_.push_back(std::move(frame));
            intro = r.Left() == 0 ? ';' : r.NextNonZero();
            // Any other byte after a frame ends parsing quietly with the frames read so far.
            if (intro != '!' && intro != ',' && intro != ';') break;
        } else if (intro != ';' && intro != 0) {
            // A stray byte after pending comments keeps them as the image comment and stops;
            // otherwise it is a read error.
            if (data_->Comment.Count() == 0 && !gathered.empty()) {
                addComments();
                break;
            }
            RaisePictureReadError();
        }
    }
    } catch (const EStreamError&) {
        // Cut short after some frames: keep them. A frame cut inside its own data marks
        // itself; one cut before its data never became a frame, so the frames kept are whole
        // and only the picture is damaged.
        if (frames_.empty() || !GIFTolerantDecoding) throw;
        Corrupted = true;
    }
    // Comments after the last image are the image's comment.
    if (data_->Comment.Count() == 0 && !gathered.empty()) addComments();
}

// On failure the image is left empty and listeners are notified before the error passes on; on
// success frame 0 is selected.
void TUxGIFImage::ParseOrReset(const std::string& data) {
    try {
        Parse(data);
    } catch (...) {
        Reset();
        Changed();
        throw;
    }
    if (!frames_.empty()) index_ = 0;
}

void TUxGIFImage::ReadFrom(const std::string& data, bool decodeFirst) {
    ParseOrReset(data);
    // Decoding the first frame surfaces its errors at load time; a frame that fails is removed,
    // the rest kept, and the error passed on.
    if (!frames_.empty() && decodeFirst) {
        try {
            frames_[0]->Bitmap();
        } catch (...) {
            frames_.erase(frames_.begin());
            index_ = frames_.empty() ? -1 : 0;
            Changed();
            throw;
        }
    }
    Changed();
}

void TUxGIFImage::LoadFromStream(TStream& stream) {
    // Takes everything from the current position to the end of the stream.
    const int64_t size = std::max<int64_t>(0, stream.Size() - stream.Position());
    std::string data(static_cast<size_t>(size), '\0');
    stream.ReadBuffer(data.data(), size);
    ReadFrom(data, true);
}

// A 4-byte length prefix in native byte order, as WriteData writes it.
void TUxGIFImage::ReadData(TStream& stream) {
    uint32_t size = 0;
    stream.ReadBuffer(&size, 4);
    // The prefix must not promise more than the stream holds.
    if (size > stream.Size() - stream.Position()) RaisePictureReadError();
    std::string data(size, '\0');
    stream.ReadBuffer(data.data(), size);
    ReadFrom(data, true);
}

void TUxGIFImage::UpdateScreenSize() {
    // The bounding box from 0,0 over every frame's origin plus size, capped at 65535 to fit the
    // 16-bit header fields.
    int w = 0, h = 0;
    for (const auto& f : frames_) {
        w = std::max<int>(w, f->Origin.x + f->Width());
        h = std::max<int>(h, f->Origin.y + f->Height());
    }
    screenWidth_ = std::min(w, 65535);
    screenHeight_ = std::min(h, 65535);
}

void TUxGIFImage::SaveToStream(TStream& stream) {
    // The order matters: frames without data are encoded, their control blocks rebuilt, and only
    // then are the version and screen size worked out.
    if (frames_.empty()) throw EInvalidGraphic("No GIF Data to write");
    bool extensions = data_->Comment.Count() > 0;
    for (auto& f : frames_) {
        if (!f->HasData()) f->Encode();
        f->UpdateExtensions();
        if (!f->extensions_.empty()) extensions = true;
    }
    // Extensions or several frames need 89a, and an image already at 89a stays there.
    if (extensions || frames_.size() > 1 || version_ == TGIFVersion::gv89a) version_ = TGIFVersion::gv89a;
    else version_ = TGIFVersion::gv87a;
    UpdateScreenSize();
    std::string out = "GIF";
    out += kVersionText[static_cast<int>(version_)];
    PutWord(out, screenWidth_);
    PutWord(out, screenHeight_);
    const TGIFColorTable& global = data_->ColorTable;
    if (global.Count > 0) {
        const int bits = BitsForCount(global.Count);
        // The colour resolution is written as the table's bits, not as the ColorResBits read: 16
        // entries give 0xB3.
        out.push_back(static_cast<char>(0x80 | ((bits - 1) << 4) | (bits - 1)));
        // Index 0 when there is no background colour or it is not in the global table.
        out.push_back(static_cast<char>(std::max(0, BackgroundColor == clNone ? 0 : global.IndexOf(BackgroundColor))));
        out.push_back(static_cast<char>(data_->AspectRatio));
        PutTable(out, global, bits);
    } else {
        out.push_back('\0');
        out.push_back('\0');
        out.push_back(static_cast<char>(data_->AspectRatio));
    }
    // The loop block is written only for several frames: size 3, marker 1, then the repeat count.
    if (Looping && frames_.size() > 1) {
        out += "!\xFF\x0B";
        out += "NETSCAPE2.0";
        out += "\x03\x01";
        PutWord(out, RepeatCount);
        out.push_back('\0');
    }
    for (auto& f : frames_) f->Write(out);
    if (data_->Comment.Count() > 0) {
        out += "!\xFE";
        // Each comment line becomes its own run of sub-blocks inside one block; Parse reads them
        // back as one joined text.
        for (int i = 0; i < data_->Comment.Count(); ++i) PutSubBlocks(out, data_->Comment[i]);
        out.push_back('\0');
    }
    out.push_back(';');
    stream.WriteBuffer(out.data(), static_cast<int64_t>(out.size()));
}

void TUxGIFImage::WriteData(TStream& stream) {
    TMemoryStream s;
    SaveToStream(s);
    // Prefixes the file with its 4-byte length, as ReadData expects.
    const uint32_t size = static_cast<uint32_t>(s.Bytes().size());
    stream.WriteBuffer(&size, 4);
    stream.WriteBuffer(s.Memory(), size);
}

TBitmap& TUxGIFImage::Bitmap() {
    // An empty image gets an empty frame so there is always a bitmap to return; an invalid index
    // falls back to frame 0.
    if (frames_.empty()) {
        frames_.push_back(std::make_unique<TUxGIFFrame>(this));
        index_ = 0;
    }
    const int i = index_ >= 0 && index_ < Count() ? index_ : 0;
    return frames_[static_cast<size_t>(i)]->Bitmap();
}

void TUxGIFImage::Draw(TCanvas& canvas, const RECT& rect) {
    if (index_ < 0 || index_ >= Count()) return;
    frames_[static_cast<size_t>(index_)]->Draw(canvas, rect, Transparent());
}

int TUxGIFImage::Width() const {
    if (index_ < 0 || index_ >= Count()) return 0;
    // The current frame is decoded if needed to get its size.
    return frames_[static_cast<size_t>(index_)]->Bitmap().Width();
}

int TUxGIFImage::Height() const {
    if (index_ < 0 || index_ >= Count()) return 0;
    return frames_[static_cast<size_t>(index_)]->Bitmap().Height();
}

void TUxGIFImage::SetWidth(int) { throw EInvalidGraphic("Cannot change the Size of a GIF image"); }
void TUxGIFImage::SetHeight(int) { throw EInvalidGraphic("Cannot change the Size of a GIF image"); }

bool TUxGIFImage::Empty() const {
    if (frames_.empty()) return true;
    // Index -1 is treated as frame 0.
    const int i = std::max(index_, 0);
    if (i >= Count()) return true;
    const TUxGIFFrame& f = *frames_[static_cast<size_t>(i)];
    return !f.HasBitmap() && !f.HasData();
}

bool TUxGIFImage::IsTransparent() const {
    if (!Transparent()) return false;
    // Needs both the Transparent flag and at least one frame with a transparent colour.
    return std::any_of(frames_.begin(), frames_.end(), [](const auto& f) { return f->TransparentColor != clNone; });
}

void TUxGIFImage::SetFrameIndex(int i) {
    if (i >= 0 && i < Count() && i != index_) {
        index_ = i;
        Changed();
    }
}

int TUxGIFImage::AddFrame(TGraphic& graphic) {
    auto f = std::make_unique<TUxGIFFrame>(this);
    // The frame is added before Assign because Assign updates the screen size from frames_; it is
    // removed again on failure.
    frames_.push_back(std::move(f));
    try {
        frames_.back()->Assign(graphic);
    } catch (...) {
        frames_.pop_back();
        throw;
    }
    index_ = Count() - 1;
    if (version_ == TGIFVersion::gvNone) version_ = TGIFVersion::gv87a;
    // A second frame forces 89a; a first frame in an image without a version gets 87a.
    if (Count() >= 2) version_ = TGIFVersion::gv89a;
    UpdateScreenSize();
    Changed();
    return index_;
}

void TUxGIFImage::DeleteFrame(int i) {
    if (i < 0 || i >= Count()) return;
    frames_.erase(frames_.begin() + i);
    // Keeps the index in range; it becomes -1 when the last frame goes.
    if (index_ >= Count()) index_ = Count() - 1;
    Changed();
}

bool TUxGIFImage::Assign(const TGraphic& source) {
    if (&source == this) return true;
    // Another GIF image shares its header record and has each frame copied; LocalColors is
    // restored afterwards because frame Assign sets it true across owners.
    if (auto* gif = dynamic_cast<const TUxGIFImage*>(&source)) {
        data_ = gif->data_;
        version_ = gif->version_;
        BackgroundColor = gif->BackgroundColor;
        RepeatCount = gif->RepeatCount;
        Looping = gif->Looping;
        Corrupted = gif->Corrupted;
        screenWidth_ = gif->screenWidth_;
        screenHeight_ = gif->screenHeight_;
        index_ = gif->index_;
        frames_.clear();
        for (const auto& src : gif->frames_) {
            auto f = std::make_unique<TUxGIFFrame>(this);
            f->Assign(*src);
            f->LocalColors = src->LocalColors;
            frames_.push_back(std::move(f));
        }
        Changed();
        return true;
    }
    if (auto* bmp = dynamic_cast<const TBitmap*>(&source)) {
        // A bitmap becomes a one-frame image.
        Reset();
        AddFrame(const_cast<TBitmap&>(*bmp));
        Changed();
        return true;
    }
    if (auto* ani = dynamic_cast<const TUxAni*>(&source)) {
        auto& a = const_cast<TUxAni&>(*ani);
        Reset();
        BackgroundColor = clWindow;
        for (int i = 0; i < a.FrameCount(); ++i) {
            TUxIconFrame* step = a.Frames(i);
            if (!step || !step->Icon) continue;
            const uint32_t rate = step->Rate;
            auto icon = step->Icon;  // the shared result frame changes with the next call
            auto f = std::make_unique<TUxGIFFrame>(this);
            frames_.push_back(std::move(f));
            frames_.back()->Assign(*icon);
            // The step rate converts as rate * 1000 / 60 ms: rate 6 gives 100 ms, and rate 0 also
            // gives 100 ms.
            const uint64_t ms = rate ? uint64_t{rate} * 100 / 6 : 100;
            frames_.back()->AnimateInterval = static_cast<uint16_t>(std::min<uint64_t>(ms, 65535));
        }
        if (!frames_.empty()) {
            index_ = 0;
            version_ = frames_.size() > 1 ? TGIFVersion::gv89a : TGIFVersion::gv87a;
        }
        UpdateScreenSize();
        Changed();
        return true;
    }
    return false;
}

void TUxGIFImage::Assign(const TUxGIFFrame& frame) {
    // Copies the source image's header fields so the global table matches the frame's colours; a
    // frame from another image still keeps its own local table.
    Reset();
    if (frame.owner_) {
        data_->AspectRatio = frame.owner_->data_->AspectRatio;
        data_->BitsPerPixel = frame.owner_->data_->BitsPerPixel;
        data_->ColorResBits = frame.owner_->data_->ColorResBits;
        data_->ColorTable = frame.owner_->data_->ColorTable;
    }
    frames_.push_back(std::make_unique<TUxGIFFrame>(this));
    frames_.back()->Assign(frame);
    index_ = 0;
    version_ = TGIFVersion::gv87a;
    UpdateScreenSize();
    Changed();
}

bool TUxGIFImage::AssignTo(TGraphic& dest) {
    // Another GIF image takes the whole image; a bitmap also takes transparency; other graphics
    // get the current frame's bitmap. An empty image gives false.
    if (auto* gif = dynamic_cast<TUxGIFImage*>(&dest)) return gif->Assign(*this);
    if (Empty()) return false;
    TUxGIFFrame& f = *frames_[static_cast<size_t>(std::clamp(index_, 0, Count() - 1))];
    if (auto* bmp = dynamic_cast<TBitmap*>(&dest)) {
        f.AssignTo(*bmp);
        return true;
    }
    return dest.Assign(f.Bitmap());
}
