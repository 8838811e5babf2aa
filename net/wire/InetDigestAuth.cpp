/*
 * Parses the parameters of an HTTP authentication challenge and builds a Digest answer from them.
 * HttpAuthParams splits the text after the scheme into a name-to-value map, and
 * DigestParseChallenge copies the Digest parameters from it into a TDigestAuthInfo.
 * DigestBuildAuthorizationWithNonce rejects any value to be quoted that holds a line end, chooses
 * the qop and formats nc from Info.NonceCount. It then holds a DigestLibrary while HA1 and the
 * response are hashed, and assembles the quoted list. NonceCount is only read here, never raised.
 */
#include "net/wire/InetDigestAuth.h"

#include <cstdio>
#include <cstring>

#include "net/wire/HttpFraming.h"
#include "net/InetUtils.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// With a signed char, bytes from 0x80 up are negative and fail the first test; with an unsigned
// char they fail the second. Either way only visible ASCII bytes other than the separators pass.
bool IsTokenChar(char c) {
    if (c <= ' ' || c >= 0x7F) return false;
    return std::strchr("()<>@,;:\\\"/[]?={}", c) == nullptr;
}

}  // namespace

std::map<std::string, std::string> HttpAuthParams(const std::string& Text) {
    std::map<std::string, std::string> params;
    const size_t n = Text.size();
    size_t i = 0;
    // Each pass handles one element and stops on a comma or at the end, and the next pass skips
    // that comma, so every pass moves i forward.
    while (i < n) {
        while (i < n && (IsBlank(Text[i]) || Text[i] == ',')) ++i;
        const size_t nameStart = i;
        while (i < n && IsTokenChar(Text[i])) ++i;
        std::string name = InetAsciiLower(Text.substr(nameStart, i - nameStart));
        while (i < n && IsBlank(Text[i])) ++i;
        // A bare word such as "realm" with no '=' after it, or an element that starts with a
        // separator, is dropped up to its comma.
        if (name.empty() || i >= n || Text[i] != '=') {
            // Not a parameter (a token68, or garbage): skip to the next comma.
            while (i < n && Text[i] != ',') ++i;
            continue;
        }
        ++i;
        while (i < n && IsBlank(Text[i])) ++i;
        std::string value;
        if (i < n && Text[i] == '"') {
            // A backslash takes the next byte as it is ("a\"b" gives a"b), and a lone backslash at
            // the very end is kept. A quote that never closes makes the value run to the end of
            // the text.
            for (++i; i < n && Text[i] != '"'; ++i) {
                if (Text[i] == '\\' && i + 1 < n) ++i;
                value += Text[i];
            }
            // Steps over the closing quote; anything after it up to the comma is dropped below
            // ('realm="a"x' gives "a").
            if (i < n) ++i;
        } else {
            // A token; servers also send base64 nonces bare, '=' and '/' included.
            const size_t valueStart = i;
            while (i < n && Text[i] != ',') ++i;
            value = InetTrimBlanks(Text.substr(valueStart, i - valueStart));
        }
        // The first of a repeated parameter counts.
        params.emplace(std::move(name), std::move(value));
        while (i < n && Text[i] != ',') ++i;
    }
    return params;
}

namespace {

// The index of the first byte that is not a token byte: "Digest realm=x" gives 6, and a leading
// blank gives 0, which makes the scheme empty.
size_t SchemeEnd(const std::string& Challenge) {
    size_t e = 0;
    while (e < Challenge.size() && IsTokenChar(Challenge[e])) ++e;
    return e;
}

}  // namespace

std::string HttpAuthScheme(const std::string& Challenge) {
    return InetAsciiLower(Challenge.substr(0, SchemeEnd(Challenge)));
}

std::string HttpAuthAfterScheme(const std::string& Challenge) {
    // When the token runs to the end, substr at size() yields an empty string rather than
    // throwing.
    return InetTrimBlanks(Challenge.substr(SchemeEnd(Challenge)));
}

namespace {

// Needs OpenSSL loaded: each caller in this file holds a DigestLibrary around it.
std::string Hex(TEvpDigest hash, const std::string& data) {
    return InetAsciiLower(InetBytesToHex(InetHashDigest(data, hash)));
}

// OpenSSL held loaded while a value is built, so that a client without TLS can answer too;
// a library that cannot be had is reported as the digest's failure.
class DigestLibrary {
public:
    // A constructor that throws does not run the destructor, so InetReleaseOpenSsl runs only after
    // a successful InetAcquireOpenSsl.
    DigestLibrary() {
        try {
            InetAcquireOpenSsl();
        } catch (const std::exception& e) {
            throw EDigestException(std::string("Digest authentication needs OpenSSL: ") + e.what());
        }
    }
    ~DigestLibrary() { InetReleaseOpenSsl(); }
    DigestLibrary(const DigestLibrary&) = delete;
    DigestLibrary& operator=(const DigestLibrary&) = delete;
};

// name="value" with the value's backslashes and quotes escaped, so that the server reads
// back the very text it sent (and the hash was made of).
std::string Quoted(const char* name, const std::string& value) {
    std::string out = std::string(name) + "=\"";
    for (char c : value) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

// Any parameter left out becomes an empty string, and every field of Info is overwritten.
void DigestParseChallenge(const std::string& Text, TDigestAuthInfo& Info) {
    const std::map<std::string, std::string> params = HttpAuthParams(Text);
    auto param = [&](const char* Name) {
        const auto it = params.find(Name);
        return it == params.end() ? std::string() : it->second;
    };
    Info.NonceCount = 0;
    Info.Realm = param("realm");
    Info.Domain = param("domain");
    Info.Nonce = param("nonce");
    Info.Opaque = param("opaque");
    Info.Stale = InetTextCompare(param("stale"), "true") == 0;
    // Only an absent algorithm defaults to MD5. One present but empty stays "", which
    // DigestAlgorithmSupported rejects.
    Info.Algorithm = params.count("algorithm") ? InetAsciiUpper(param("algorithm")) : std::string("MD5");
    Info.Qop = param("qop");
}

bool DigestAlgorithmSupported(const TDigestAuthInfo& Info) {
    return Info.Algorithm == "MD5" || Info.Algorithm == "SHA-256";
}

TEvpDigest DigestHashKind(const TDigestAuthInfo& Info) {
    return Info.Algorithm.find("-256", 1) != std::string::npos ? TEvpDigest::Digest_sha256 : TEvpDigest::Digest_md5;
}

std::string DigestChosenQop(const TDigestAuthInfo& Info) {
    bool auth = false, authInt = false;
    size_t start = 0;
    // Splits on commas, trimming and lowering each piece: "AUTH-INT, auth" sets both flags and
    // gives "auth". An empty Qop is one empty piece and gives "".
    for (;;) {
        size_t comma = Info.Qop.find(',', start);
        std::string token =
            InetAsciiLower(InetTrimBlanks(Info.Qop.substr(start, comma == std::string::npos ? comma : comma - start)));
        auth |= token == "auth";
        authInt |= token == "auth-int";
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return auth ? "auth" : authInt ? "auth-int" : "";
}

std::string DigestEntityHash(const TDigestAuthInfo& Info, const std::string& Body) {
    DigestLibrary library;
    return Hex(DigestHashKind(Info), Body);
}

std::string DigestSessionKey(TEvpDigest Hash, const std::string& User, const std::string& Realm,
                             const std::string& Password) {
    return Hex(Hash, User + ":" + Realm + ":" + Password);
}

std::string DigestResponse(TEvpDigest Hash, const std::string& HA1, const std::string& Nonce, const std::string& Nc,
                           const std::string& CNonce, const std::string& Qop, const std::string& Method,
                           const std::string& Uri, const std::string& EntityHash) {
    // A2 is method:uri, with the body's hash appended only for auth-int.
    std::string a2 = Method + ":" + Uri;
    if (Qop == "auth-int") a2 += ":" + EntityHash;
    const std::string ha2 = Hex(Hash, a2);
    std::string text = HA1 + ":" + Nonce;
    // Without a qop the older form HA1:nonce:HA2 is hashed, with no nc or cnonce.
    if (!Qop.empty()) text += ":" + Nc + ":" + CNonce + ":" + Qop;
    return Hex(Hash, text + ":" + ha2);
}

std::string DigestBuildAuthorizationWithNonce(const std::string& User, const std::string& Password,
                                              const std::string& Method, const std::string& Uri,
                                              TDigestAuthInfo& Info, const std::string& EntityHash,
                                              const std::string& CNonce) {
    // A quoted string cannot hold a line end: such a value would end the field and start
    // another. Nothing is answered rather than something else.
    const std::string* values[] = {&User, &Info.Realm, &Info.Nonce, &Uri, &Info.Opaque, &Info.Algorithm, &CNonce};
    // Password and Method are hashed but never written into the value, so they are not in the
    // list.
    for (const std::string* v : values)
        if (!HttpFieldValueSafe(*v)) return {};
    const std::string qop = DigestChosenQop(Info);
    std::string nc;
    if (!qop.empty()) {
        char text[16];
        // nc is eight upper-case hex digits: a NonceCount of 1 gives "00000001", and 26 gives
        // "0000001A". It exists only when a qop was chosen.
        std::snprintf(text, sizeof text, "%08X", unsigned(Info.NonceCount));
        nc = text;
    }
    // Held until the function returns, across both hashes. If OpenSSL cannot be had,
    // EDigestException leaves before any hashing.
    DigestLibrary library;
    const TEvpDigest hash = DigestHashKind(Info);
    const std::string ha1 = DigestSessionKey(hash, User, Info.Realm, Password);
    const std::string response = DigestResponse(hash, ha1, Info.Nonce, nc, CNonce, qop, Method, Uri, EntityHash);

    // The algorithm is always sent, the MD5 default included. qop and nc go unquoted, as tokens.
    std::string value = Quoted("username", User) + "," + Quoted("realm", Info.Realm) + "," +
                        Quoted("nonce", Info.Nonce) + "," + Quoted("uri", Uri) + "," + Quoted("response", response);
    if (!Info.Opaque.empty()) value += "," + Quoted("opaque", Info.Opaque);
    value += "," + Quoted("algorithm", Info.Algorithm);
    if (!qop.empty()) value += ",qop=" + qop + ",nc=" + nc + "," + Quoted("cnonce", CNonce);
    return value;
}

std::string DigestBuildAuthorization(const std::string& User, const std::string& Password, const std::string& Method,
                                     const std::string& Uri, TDigestAuthInfo& Info, const std::string& EntityHash) {
    char cnonce[16];
    // The client nonce is eight upper-case hex digits of one random value.
    std::snprintf(cnonce, sizeof cnonce, "%08X", unsigned(InetRandom(2147483647u)));
    return DigestBuildAuthorizationWithNonce(User, Password, Method, Uri, Info, EntityHash, cnonce);
}
