// A test content coding that turns each byte it is given into a piece of its own (the byte
// four times), handed on one by one: like a real decoder, one write of the body becomes
// many writes of the document, in a loop that must stop as soon as the next stage says so.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "net/wire/HttpContentCoding.h"

namespace spreadcoding {

class TSpread : public THttpContentCoding {
public:
    using THttpContentCoding::THttpContentCoding;
    bool WriteBuffer(const void* Buffer, size_t Count) override {
        const auto* b = static_cast<const uint8_t*>(Buffer);
        for (size_t i = 0; i < Count; ++i) {
            const uint8_t piece[4] = {b[i], b[i], b[i], b[i]};
            if (!OutputWriteBuffer(piece, sizeof piece)) return false;
        }
        return true;
    }
};

inline std::unique_ptr<THttpContentCoding> MakeSpread(THttpWriteProc Next) {
    return std::make_unique<TSpread>(std::move(Next));
}

inline const THttpContentCodingClass& SpreadClass() {
    static const THttpContentCodingClass c{"TSpread", [] { return std::string("x-spread"); }, nullptr, MakeSpread};
    return c;
}

// What the decoder makes of Body.
inline std::string Spread(const std::string& Body) {
    std::string out;
    for (char c : Body) out.append(4, c);
    return out;
}

// "x-spread" in the program's registry while it lives; the registry is as it was afterwards.
class TRegistered {
public:
    TRegistered() : saved_(HttpContentCodings()) { HttpContentCodings().Register(SpreadClass(), 0); }
    ~TRegistered() { HttpContentCodings() = saved_; }
    TRegistered(const TRegistered&) = delete;
    TRegistered& operator=(const TRegistered&) = delete;

private:
    TCodingsList saved_;
};

}  // namespace spreadcoding
