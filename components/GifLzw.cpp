// GIF's LZW code: the encoder and decoder of a frame's pixel values. Plain byte work, no GDI,
// kept apart from the image and frame classes that call it.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "components/UxGIF.h"

namespace {

// Codes packed LSB first into sub-blocks of 255 bytes.
class CodeWriter {
public:
    explicit CodeWriter(std::string& out) : out_(out) {}
    void Put(int code, int width) {
        acc_ |= static_cast<uint32_t>(code) << bits_;
        bits_ += width;
        while (bits_ >= 8) {
            Byte(static_cast<uint8_t>(acc_));
            acc_ >>= 8;
            bits_ -= 8;
        }
    }
    void Finish() {
        if (bits_ > 0) Byte(static_cast<uint8_t>(acc_));
        acc_ = 0, bits_ = 0;
        Flush();
        out_.push_back('\0');
    }

private:
    void Byte(uint8_t b) {
        block_[n_++] = b;
        if (n_ == 255) Flush();
    }
    void Flush() {
        if (!n_) return;
        out_.push_back(static_cast<char>(n_));
        out_.append(reinterpret_cast<const char*>(block_), n_);
        n_ = 0;
    }
    std::string& out_;
    uint32_t acc_ = 0;
    int bits_ = 0;
    uint8_t block_[255];
    int n_ = 0;
};

constexpr int kHashSize = 17777;

}  // namespace

void LzwEncode(const std::vector<uint8_t>& px, int bpp, std::string& out) {
    const int initBits = bpp == 1 ? 3 : bpp + 1;
    out.push_back(static_cast<char>(initBits - 1));
    const int clear = 1 << (initBits - 1), end = clear + 1;
    int width = initBits, capacity = 1 << width, next = end + 1;
    std::vector<int32_t> slotPrefix(kHashSize, -1);
    std::vector<uint8_t> slotSuffix(kHashSize);
    std::vector<uint16_t> slotCode(kHashSize);
    CodeWriter w(out);
    w.Put(clear, width);
    if (!px.empty()) {
        int prefix = px[0];
        uint64_t hash = static_cast<uint64_t>(px[0]) * 301 + 903;
        uint64_t run = 1;
        for (size_t i = 1; i < px.size(); ++i) {
            const int p = px[i];
            hash = (p + run + 4) * hash % kHashSize;
            size_t s = static_cast<size_t>(hash);
            bool found = false;
            while (slotPrefix[s] >= 0) {
                if (slotPrefix[s] == prefix && slotSuffix[s] == p) {
                    found = true;
                    break;
                }
                s = s + 1 == kHashSize ? 0 : s + 1;
            }
            if (found) {
                prefix = slotCode[s];
                ++run;
                continue;
            }
            w.Put(prefix, width);
            if (next >= 4094) {
                // The table is full: start afresh.
                w.Put(clear, width);
                width = initBits, capacity = 1 << width, next = end + 1;
                std::fill(slotPrefix.begin(), slotPrefix.end(), -1);
            } else {
                slotPrefix[s] = prefix, slotSuffix[s] = static_cast<uint8_t>(p);
                slotCode[s] = static_cast<uint16_t>(next);
                const int added = next++;
                if (added == capacity) ++width, capacity <<= 1;
            }
            prefix = p;
            hash = static_cast<uint64_t>(p) * 301 + 903;
            run = 1;
        }
        w.Put(prefix, width);
    }
    w.Put(end, width);
    w.Finish();
}

TLzwDecoded LzwDecode(const std::string& raw, std::vector<uint8_t>& out, size_t count) {
    TLzwDecoded r;
    // Every string is written whole, so up to one string (at most 4096 values) may land
    // beyond count; copies also run in 8-byte steps.
    out.assign(count + 4096 + 16, 0);
    if (raw.empty() || count == 0) return r;
    int codeSize = static_cast<uint8_t>(raw[0]);
    if (codeSize < 2 || codeSize > 9) {
        r.Corrupt = true;
        codeSize = std::clamp(codeSize, 2, 9);
    }
    // The sub-blocks joined.
    std::string codes;
    codes.reserve(raw.size());
    for (size_t at = 1; at < raw.size();) {
        const size_t n = static_cast<uint8_t>(raw[at++]);
        if (n == 0) break;
        const size_t take = std::min(n, raw.size() - at);
        codes.append(raw, at, take);
        at += take;
    }
    const auto* in = reinterpret_cast<const uint8_t*>(codes.data());
    const size_t inSize = codes.size();

    // Each entry is a string already written: where it starts and how long it is. A new
    // entry is the previous string plus the first value of the next, which the output holds
    // right after the previous string, so it needs no chain walk. Single values point into
    // a table of their own, so every code is one copy.
    const int clear = 1 << codeSize, end = clear + 1;
    uint8_t literals[512 + 8];
    for (int i = 0; i < 512 + 8; ++i) literals[i] = static_cast<uint8_t>(i);
    std::vector<const uint8_t*> where(4096);
    std::vector<uint16_t> length(4096);
    for (int c = 0; c < clear; ++c) where[static_cast<size_t>(c)] = literals + c, length[static_cast<size_t>(c)] = 1;
    uint8_t* const o = out.data();
    int width = codeSize + 1, next = end + 1, old = -1;
    uint32_t mask = (1u << width) - 1;
    size_t oldAt = 0, pos = 0;
    int oldLength = 0;
    uint64_t acc = 0;
    int bits = 0;
    size_t at = 0;
    while (pos < count) {
        if (bits < width) {
            if (inSize - at >= 8) {
                // Eight bytes at once; the bits above the count are the bytes that follow,
                // so loading them again later ORs in the same values.
                uint64_t next8;
                std::memcpy(&next8, in + at, 8);
                acc |= next8 << bits;
                at += static_cast<size_t>((63 - bits) >> 3);
                bits |= 56;
            } else {
                while (bits <= 56 && at < inSize) {
                    acc |= static_cast<uint64_t>(in[at++]) << bits;
                    bits += 8;
                }
                if (bits < width) break;  // the data ran out
            }
        }
        const int code = static_cast<int>(acc & mask);
        acc >>= width;
        bits -= width;
        size_t len;
        if (code < next && code != clear && code != end) {
            len = length[static_cast<size_t>(code)];
            const uint8_t* from = where[static_cast<size_t>(code)];
            uint8_t* to = o + pos;
            // The source ends before pos, so steps past its end only copy values that are
            // overwritten later.
            for (size_t k = 0; k < len; k += 8) std::memcpy(to + k, from + k, 8);
        } else if (code == clear) {
            width = codeSize + 1, next = end + 1, old = -1;
            mask = (1u << width) - 1;
            continue;
        } else if (code == end) {
            r.Ended = true;
            break;
        } else if (old < 0 || code > next) {
            // A table code before any entry exists, or beyond the next free one.
            r.Corrupt = true;
            break;
        } else {
            // The entry being made: the previous string and its own first value.
            std::memcpy(o + pos, o + oldAt, static_cast<size_t>(oldLength));
            o[pos + static_cast<size_t>(oldLength)] = o[oldAt];
            len = static_cast<size_t>(oldLength) + 1;
        }
        if (old >= 0 && next < 4096) {
            where[static_cast<size_t>(next)] = o + oldAt;
            length[static_cast<size_t>(next)] = static_cast<uint16_t>(oldLength + 1);
            if (++next == (1 << width) && width < 12) {
                ++width;
                mask = (1u << width) - 1;
            }
        }
        old = code;
        oldAt = pos;
        oldLength = static_cast<int>(len);
        pos += len;
    }
    r.Pixels = std::min(pos, count);
    // What a string wrote beyond the last one kept is no pixel.
    std::fill(o + r.Pixels, o + out.size(), 0);
    return r;
}
