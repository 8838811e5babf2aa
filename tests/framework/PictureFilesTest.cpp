// Bitmap and icon files read and written as bytes: the headers a reader refuses, the rows it
// turns, the image of an icon directory it picks, and the exact bytes a writer gives.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "framework/Graphics.h"

using namespace framework;

namespace {

using namespace std::string_literals;

// V little-endian in Bytes bytes (zeros beyond its four).
void Le(std::string& s, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s.push_back(i < 4 ? static_cast<char>(v >> (8 * i) & 0xFF) : '\0');
}

struct BmpArgs {
    uint16_t type = 0x4D42;
    uint32_t offBits = 0;  // 0: the reader takes the rows where the colour table ends
    uint32_t headerSize = 40;
    int32_t width = 2, height = 2;
    uint16_t planes = 1, bits = 24;
    uint32_t compression = 0, clrUsed = 0;
};
// A bitmap file of the given header fields, then Tail (colour table and rows).
std::string Bmp(const BmpArgs& a, const std::string& tail) {
    std::string s;
    Le(s, a.type, 2);
    Le(s, 0, 4);
    Le(s, 0, 4);
    Le(s, a.offBits, 4);
    Le(s, a.headerSize, 4);
    Le(s, static_cast<uint32_t>(a.width), 4);
    Le(s, static_cast<uint32_t>(a.height), 4);
    Le(s, a.planes, 2);
    Le(s, a.bits, 2);
    Le(s, a.compression, 4);
    Le(s, 0, 4 * 3);
    Le(s, a.clrUsed, 4);
    Le(s, 0, 4);
    s.append(a.headerSize > 40 ? a.headerSize - 40 : 0, '\x77');
    return s + tail;
}

TDibFile Read(const std::string& bytes) {
    TMemoryStream s;
    s.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    s.SetPosition(0);
    return ReadDibFile(s);
}

// Two 24-bit rows of 2 pixels, each padded to 8 bytes.
const std::string kRowA("\x01\x02\x03\x04\x05\x06\0\0", 8), kRowB("\x11\x12\x13\x14\x15\x16\0\0", 8);

TEST(DibFile, ReadsTheRowsBottomUpWhateverOrderTheFileHas) {
    const struct {
        const char* what;
        std::string file;
        int width, height, bits;
        size_t colors;
        std::string rows;
    } cases[] = {
        {"bottom-up 24 bits", Bmp({}, kRowA + kRowB), 2, 2, 24, 0, kRowA + kRowB},
        {"top-down rows are turned", Bmp({.height = -2}, kRowA + kRowB), 2, 2, 24, 0, kRowB + kRowA},
        {"a larger header is stepped over", Bmp({.headerSize = 124}, kRowA + kRowB), 2, 2, 24, 0, kRowA + kRowB},
        {"the rows at bfOffBits", Bmp({.offBits = 14 + 40 + 3}, "xyz" + kRowA + kRowB), 2, 2, 24, 0, kRowA + kRowB},
        {"1 bit: the whole table when biClrUsed is 0", Bmp({.width = 9, .height = 1, .bits = 1}, std::string(8, '\xAA') + "\x80\x00\0\0"s),
         9, 1, 1, 2, "\x80\x00\0\0"s},
        {"8 bits: the table biClrUsed names", Bmp({.width = 1, .height = 1, .bits = 8, .clrUsed = 3}, std::string(12, '\x10') + "\x02\0\0\0"s),
         1, 1, 8, 3, "\x02\0\0\0"s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TDibFile d = Read(c.file);
        EXPECT_EQ(d.Width, c.width);
        EXPECT_EQ(d.Height, c.height);
        EXPECT_EQ(d.BitCount, c.bits);
        EXPECT_EQ(d.Colors.size(), c.colors);
        EXPECT_EQ(d.Bits, c.rows);
    }
}

TEST(DibFile, RefusesHeadersItCannotShowAndDataThatEndEarly) {
    const std::string rows = kRowA + kRowB;
    const struct {
        const char* what;
        std::string file;
        const char* error;
    } cases[] = {
        {"no BM", Bmp({.type = 0x4947}, rows), "Bitmap image is not valid"},
        {"an OS/2 header", Bmp({.headerSize = 12}, rows), "Bitmap image is not valid"},
        {"no width", Bmp({.width = 0}, rows), "Bitmap image is not valid"},
        {"a negative width", Bmp({.width = -2}, rows), "Bitmap image is not valid"},
        {"no height", Bmp({.height = 0}, rows), "Bitmap image is not valid"},
        {"two planes", Bmp({.planes = 2}, rows), "Bitmap image is not valid"},
        {"run-length coded", Bmp({.compression = 1}, rows), "Bitmap image is not valid"},
        {"16 bits", Bmp({.bits = 16}, rows), "Bitmap image is not valid"},
        {"wider than 32768", Bmp({.width = 32769, .height = 1}, rows), "Bitmap image is not valid"},
        {"taller than 32768 top-down", Bmp({.width = 1, .height = -32769}, rows), "Bitmap image is not valid"},
        {"a table larger than the depth holds", Bmp({.bits = 1, .clrUsed = 3}, std::string(12, '\0') + rows), "Bitmap image is not valid"},
        {"a row short", Bmp({}, kRowA), "Stream read error"},
        {"a table short", Bmp({.bits = 8, .clrUsed = 200}, rows), "Stream read error"},
        // 32768 x 32768 at 32 bits claims 4 GiB: refused before any room is made for it.
        {"rows claimed far beyond the file", Bmp({.width = 32768, .height = 32768, .bits = 32}, rows), "Stream read error"},
        {"only a file header", std::string("BM") + std::string(12, '\0'), "Stream read error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            Read(c.file);
            ADD_FAILURE() << "read without an error";
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
    }
}

TEST(DibFile, WritesTheHeadersTheTableAndTheRows) {
    TDibFile d;
    d.Width = 9, d.Height = 1, d.BitCount = 1;
    d.Colors = {RGBQUAD{0, 0, 0, 0}, RGBQUAD{255, 255, 255, 0}};
    d.Bits = std::string("\x80\x00\0\0", 4);
    TMemoryStream s;
    WriteDibFile(s, d);
    std::string want;
    want += "BM";
    Le(want, 14 + 40 + 8 + 4, 4);  // bfSize
    Le(want, 0, 4);
    Le(want, 14 + 40 + 8, 4);  // bfOffBits
    Le(want, 40, 4);
    Le(want, 9, 4);
    Le(want, 1, 4);
    Le(want, 1, 2);
    Le(want, 1, 2);
    Le(want, 0, 4);   // BI_RGB
    Le(want, 4, 4);   // biSizeImage
    Le(want, 0, 8);   // resolution
    Le(want, 2, 4);   // biClrUsed
    Le(want, 0, 4);
    want += std::string("\0\0\0\0\xFF\xFF\xFF\0", 8);
    want += d.Bits;
    EXPECT_EQ(s.Bytes(), want);
    // And the reader gives back what was written.
    const TDibFile back = Read(s.Bytes());
    EXPECT_EQ(back.Width, 9);
    EXPECT_EQ(back.Colors.size(), 2u);
    EXPECT_EQ(back.Bits, d.Bits);
}

// An icon file of the given directory entries (width, bits, offset, size), padded to Size bytes.
struct Entry {
    int width, bits;
    uint32_t offset, bytes;
};
std::string Ico(const std::vector<Entry>& entries, size_t size, uint16_t type = 1) {
    std::string s;
    Le(s, 0, 2);
    Le(s, type, 2);
    Le(s, static_cast<uint32_t>(entries.size()), 2);
    for (const Entry& e : entries) {
        Le(s, static_cast<uint32_t>(e.width & 0xFF), 1);
        Le(s, static_cast<uint32_t>(e.width & 0xFF), 1);
        Le(s, 0, 2);
        Le(s, 1, 2);
        Le(s, static_cast<uint32_t>(e.bits), 2);
        Le(s, e.bytes, 4);
        Le(s, e.offset, 4);
    }
    if (s.size() < size) s.append(size - s.size(), '\0');
    return s;
}

TEST(IconFile, PicksTheWholeImageOfTheWantedSizeWithTheMostBits) {
    const struct {
        const char* what;
        std::string file;
        int want;
        int index;
    } cases[] = {
        {"the wanted size before more bits", Ico({{16, 32, 100, 10}, {32, 8, 110, 10}, {48, 32, 120, 10}}, 200), 32, 1},
        {"among the wanted size, the most bits", Ico({{32, 8, 100, 10}, {32, 32, 110, 10}, {32, 4, 120, 10}}, 200), 32, 1},
        {"no wanted size: the most bits", Ico({{16, 4, 100, 10}, {48, 24, 110, 10}}, 200), 32, 1},
        {"width 0 stands for 256", Ico({{16, 32, 100, 10}, {0, 8, 110, 10}}, 200), 256, 1},
        {"bit count 0 counts as 8", Ico({{16, 0, 100, 10}, {16, 4, 110, 10}}, 200), 32, 0},
        {"an image past the file's end is passed over", Ico({{32, 32, 100, 101}, {16, 4, 110, 10}}, 200), 32, 1},
        {"an image starting at the end is passed over", Ico({{32, 32, 200, 0}, {16, 4, 110, 10}}, 200), 32, 1},
        {"an offset near 4 GiB is passed over", Ico({{32, 32, 0xFFFFFFF0u, 0x20}, {16, 4, 110, 10}}, 200), 32, 1},
        {"no entry whole", Ico({{32, 32, 100, 0xFFFFFFFFu}}, 200), 32, -1},
        {"a cursor file", Ico({{32, 32, 100, 10}}, 200, 2), 32, -1},
        {"no entries", Ico({}, 200), 32, -1},
        {"a directory longer than the file", Ico({{32, 32, 22, 0}}, 22).substr(0, 20), 32, -1},
        {"less than a header", std::string("\0\0\1", 3), 32, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TIconDirEntry e{};
        EXPECT_EQ(PickIconEntry(c.file, c.want, e), c.index);
    }
}

TEST(IconFile, WritesOneImageWithItsDirectory) {
    // A 1-bit 8 x 1 icon: one 4-byte colour row and one 4-byte mask row.
    const std::string xorBits("\xF0\0\0\0", 4), andBits("\x0F\0\0\0", 4);
    const std::string file = IconFileBytes(8, 1, 1, xorBits, andBits);
    std::string want("\0\0\1\0\1\0", 6);
    Le(want, 8, 1);
    Le(want, 1, 1);
    Le(want, 2, 1);  // two colours
    Le(want, 0, 1);
    Le(want, 1, 2);
    Le(want, 1, 2);
    Le(want, 40 + 8 + 4 + 4, 4);
    Le(want, 22, 4);
    Le(want, 40, 4);
    Le(want, 8, 4);
    Le(want, 2, 4);  // height doubled for the mask
    Le(want, 1, 2);
    Le(want, 1, 2);
    Le(want, 0, 4 * 6);
    want += std::string("\0\0\0\0\xFF\xFF\xFF\0", 8);
    want += xorBits + andBits;
    EXPECT_EQ(file, want);
    TIconDirEntry e{};
    ASSERT_EQ(PickIconEntry(file, 8, e), 0);
    EXPECT_EQ(e.ImageOffset, 22u);
    // 256 pixels are written as 0 in the directory's byte.
    const std::string big = IconFileBytes(256, 256, 32, std::string(256 * 256 * 4, '\0'), std::string(32 * 256, '\0'));
    EXPECT_EQ(big.substr(6, 2), std::string("\0\0", 2));
    EXPECT_EQ(PickIconEntry(big, 256, e), 0);
}

}  // namespace
