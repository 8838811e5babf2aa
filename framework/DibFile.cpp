// Bitmap files read and written byte by byte: the headers checked before any size taken from
// them is used, so a hostile file gets an error, never a huge allocation.
#include <cstdlib>
#include <cstring>

#include "framework/Graphics.h"

namespace framework {

namespace {
// Every failed header check ends here, so callers see one invalid-graphic error for any malformed
// header.
[[noreturn]] void NotABitmap() { throw EInvalidGraphic("Bitmap image is not valid"); }
// Only these depths pass; 16 bits and any other value are rejected before a size is derived from
// them.
bool KnownDepth(int bits) { return bits == 1 || bits == 4 || bits == 8 || bits == 24 || bits == 32; }
}  // namespace

// Gives the row size in bytes, rounded up to a 4-byte boundary and computed in 64 bits so the
// product cannot overflow; e.g. width 10 at 24 bits gives (240+31)/32 = 8 words, so 32 bytes.
int64_t DibStride(int width, int bitCount) { return ((static_cast<int64_t>(width) * bitCount + 31) / 32) * 4; }

// Reads the file header, info header, optional colour table and rows from the current position,
// and returns the rows bottom-up whatever order the file used; a bad field throws EInvalidGraphic,
// and too few bytes for the rows throws EStreamError.
TDibFile ReadDibFile(TStream& stream) {
    // bfOffBits counts from the start of the file header, so that position is kept.
    const int64_t start = stream.Position();
    BITMAPFILEHEADER fh;
    stream.ReadBuffer(&fh, sizeof fh);
    if (fh.bfType != 0x4D42) NotABitmap();
    BITMAPINFOHEADER ih;
    stream.ReadBuffer(&ih, sizeof ih);
    if (ih.biSize < sizeof ih || ih.biWidth <= 0 || ih.biHeight == 0 || ih.biPlanes != 1 ||
        ih.biCompression != BI_RGB || ih.biWidth > 32768 || std::abs(ih.biHeight) > 32768 || !KnownDepth(ih.biBitCount))
        NotABitmap();
    // Skips the fields of a larger header; a biSize smaller than the struct was rejected above, so
    // this offset is never negative.
    stream.Seek(ih.biSize - sizeof ih, TSeekOrigin::soCurrent);
    TDibFile dib;
    dib.Width = ih.biWidth;
    dib.Height = std::abs(ih.biHeight);
    dib.BitCount = ih.biBitCount;
    if (dib.BitCount <= 8) {
        // Zero means a full table, e.g. 16 entries at 4 bits; a larger count than the depth allows
        // is rejected, so a table never exceeds 256 entries.
        const DWORD n = ih.biClrUsed ? ih.biClrUsed : (1u << dib.BitCount);
        if (n > (1u << dib.BitCount)) NotABitmap();
        dib.Colors.resize(n);
        stream.ReadBuffer(dib.Colors.data(), static_cast<int64_t>(n * sizeof(RGBQUAD)));
    }
    // A zero offset leaves the rows right after the colour table.
    if (fh.bfOffBits) stream.SetPosition(start + fh.bfOffBits);
    const int64_t stride = DibStride(dib.Width, dib.BitCount);
    // The rows must be there before room is made for them: a header may claim 4 GiB.
    if (stride * dib.Height > stream.Size() - stream.Position()) throw EStreamError("Stream read error");
    dib.Bits.assign(static_cast<size_t>(stride * dib.Height), '\0');
    if (ih.biHeight > 0) {
        stream.ReadBuffer(dib.Bits.data(), static_cast<int64_t>(dib.Bits.size()));
    } else {  // top-down file rows
        // The first file row fills the last slot, so Bits ends up bottom-up as in the
        // positive-height case; e.g. height 3 fills rows 2, 1, 0.
        for (int y = dib.Height - 1; y >= 0; --y) stream.ReadBuffer(dib.Bits.data() + y * stride, stride);
    }
    return dib;
}

// Writes an uncompressed file with a positive height, so Bits is taken as bottom-up rows;
// biClrUsed and bfOffBits follow Colors, and an empty table writes no palette bytes.
void WriteDibFile(TStream& stream, const TDibFile& dib) {
    const DWORD colorBytes = static_cast<DWORD>(dib.Colors.size() * sizeof(RGBQUAD));
    BITMAPINFOHEADER ih{};
    ih.biSize = sizeof ih;
    ih.biWidth = dib.Width;
    ih.biHeight = dib.Height;
    ih.biPlanes = 1;
    ih.biBitCount = static_cast<WORD>(dib.BitCount);
    ih.biCompression = BI_RGB;
    ih.biSizeImage = static_cast<DWORD>(dib.Bits.size());
    ih.biClrUsed = static_cast<DWORD>(dib.Colors.size());
    BITMAPFILEHEADER fh{};
    fh.bfType = 0x4D42;
    fh.bfOffBits = static_cast<DWORD>(sizeof fh + sizeof ih + colorBytes);
    fh.bfSize = fh.bfOffBits + static_cast<DWORD>(dib.Bits.size());
    stream.WriteBuffer(&fh, sizeof fh);
    stream.WriteBuffer(&ih, sizeof ih);
    stream.WriteBuffer(dib.Colors.data(), colorBytes);
    stream.WriteBuffer(dib.Bits.data(), static_cast<int64_t>(dib.Bits.size()));
}

}  // namespace framework
