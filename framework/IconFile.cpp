// Icon files byte by byte: choosing the image of the directory to show, and writing a file
// of one image. Every entry's image is checked against the file before it is used.
#include <cstring>

#include "framework/Graphics.h"

namespace framework {

int PickIconEntry(const std::string& file, int want, TIconDirEntry& entry) {
    auto word = [&](size_t at) { return static_cast<WORD>(static_cast<BYTE>(file[at]) | static_cast<BYTE>(file[at + 1]) << 8); };
    // The header is three little-endian words: reserved 0, type 1 and a non-zero image count. The
    // size is checked first so that word() never reads past the end.
    if (file.size() < 6 || word(0) != 0 || word(2) != 1 || word(4) == 0) return -1;
    const int count = word(4);
    // Every 16-byte entry must lie inside the file; for example, 3 entries need 6 + 48 = 54 bytes.
    if (file.size() < 6 + sizeof(TIconDirEntry) * count) return -1;
    int best = -1, bestScore = -1;
    for (int i = 0; i < count; ++i) {
        TIconDirEntry e;
        std::memcpy(&e, file.data() + 6 + sizeof e * i, sizeof e);
        // The offset is tested first, so file.size() - ImageOffset cannot wrap around.
        if (e.ImageOffset >= file.size() || e.BytesInRes > file.size() - e.ImageOffset) continue;
        const int w = e.Width ? e.Width : 256;
        const int bits = e.BitCount ? e.BitCount : 8;
        // The 1000 bonus lets a width match outrank any bit depth. With want 32, a 32-pixel 8-bit
        // entry scores 1008 and beats a 16-pixel 32-bit entry at 32. Strict > keeps the earlier
        // entry on a tie.
        const int score = (w == want ? 1000 : 0) + bits;
        if (best < 0 || score > bestScore) best = i, bestScore = score, entry = e;
    }
    return best;
}

std::string IconFileBytes(int width, int height, int colorBits, const std::string& xorBits, const std::string& andBits) {
    BITMAPINFOHEADER ih{};
    ih.biSize = sizeof ih;
    ih.biWidth = width;
    ih.biHeight = height * 2;
    ih.biPlanes = 1;
    ih.biBitCount = static_cast<WORD>(colorBits);
    const RGBQUAD blackWhite[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    const size_t paletteBytes = colorBits == 1 ? sizeof blackWhite : 0;
    const WORD dir[3] = {0, 1, 1};
    // The image starts after the 6-byte directory and the one 16-byte entry, at offset 22. A side
    // of 256 or more is stored as 0.
    const TIconDirEntry e{static_cast<BYTE>(width >= 256 ? 0 : width), static_cast<BYTE>(height >= 256 ? 0 : height),
                          static_cast<BYTE>(colorBits == 1 ? 2 : 0), 0, 1, static_cast<WORD>(colorBits),
                          static_cast<DWORD>(sizeof ih + paletteBytes + xorBits.size() + andBits.size()),
                          static_cast<DWORD>(sizeof dir + sizeof e)};
    std::string out;
    auto put = [&](const void* p, size_t n) { out.append(static_cast<const char*>(p), n); };
    put(dir, sizeof dir);
    put(&e, sizeof e);
    put(&ih, sizeof ih);
    put(blackWhite, paletteBytes);
    out += xorBits;
    out += andBits;
    return out;
}

}  // namespace framework
