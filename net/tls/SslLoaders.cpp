// wincrypt.h first: OpenSSL's headers take back the names it defines as macros.
#include <windows.h>
#include <wincrypt.h>

#include "net/tls/SslContext.h"

#include "net/tls/SslCallbacks.h"

#include <cstring>
#include <vector>

#include "framework/Handles.h"
#include "framework/SysUtils.h"
#include "net/tls/X509Base.h"

namespace {

std::string Quoted(const std::string& S) { return "\"" + S + "\""; }

bool FileExists(const std::string& Name) {
    // Both checks go through the long-path form. Any attribute failure counts as absent.
    const DWORD a = GetFileAttributesA(InetLongPath(Name).c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}
bool FolderExists(const std::string& Name) {
    const DWORD a = GetFileAttributesA(InetLongPath(Name).c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// PEM pass phrases come from the caller, never from a console prompt.
int PassPhraseCallback(char* Buf, int Size, int, void* User) {
    // A null User (no pass phrase) or a zero-size buffer gives length 0. A phrase too long for the
    // buffer is cut to Size - 1 bytes, for example 1023 bytes of a 2000-byte phrase when Size is
    // 1024.
    TSslCallbacks::Lock l(TSslCallbacks::kPassPhrase);
    if (!User || Size <= 0) return 0;
    const std::string& pass = *static_cast<const std::string*>(User);
    const int n = static_cast<int>(pass.size() < static_cast<size_t>(Size) ? pass.size() : Size - 1);
    std::memcpy(Buf, pass.data(), n);
    return n;
}

// Frees the BIO on every exit from the scope, including a throw.
struct BioGuard {
    BIO* b;
    ~BioGuard() { if (b) ossl::BIO_free(b); }
};

BIO* MemBio(const std::string& Text) {
    // The memory BIO reads Text in place, so Text must outlive the BIO. The size is narrowed to
    // int.
    return ossl::BIO_new_mem_buf(Text.data(), static_cast<int>(Text.size()));
}

}  // namespace

// ---- Files ------------------------------------------------------------------------------------

BIO* SslOpenFileBio(const std::string& FileName, const char* Mode) {
    if (FileName.empty()) throw ESslContextException("File name not specified");
    if (!ossl::BIO_new_file) throw ESslContextException("OPENSSL not yet loaded");
    // Only read modes check that the file exists and holds at least 16 bytes; write modes go
    // straight to BIO_new_file with a UTF-8 name.
    const bool reading = Mode[0] == 'r';
    if (reading) {
        if (!FileExists(FileName)) throw ESslContextException("File not found " + Quoted(FileName));
        if (InetFileSizeOf(FileName) < 16) throw ESslContextException("File empty " + Quoted(FileName));
    }
    BIO* b = ossl::BIO_new_file(InetToUtf8(FileName).c_str(), Mode);
    if (!b) throw ESslContextException("Error on opening file " + Quoted(FileName));
    return b;
}

std::string SslReadBioText(BIO* Bio) {
    std::string text;
    char buf[4096];
    int n;
    while ((n = ossl::BIO_read(Bio, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    return text;
}

// ---- PEM --------------------------------------------------------------------------------------

void SslReadPemObjects(const std::string& Text, bool Crls, STACK_OF(X509) * &Certs,
                       STACK_OF(X509_CRL) * &CrlStack, std::string& Errors) {
    // The outputs are reset first, so on any early return the caller sees null stacks. The caller
    // owns the stacks, and the items in them, that this function creates.
    Certs = nullptr;
    CrlStack = nullptr;
    Errors.clear();
    // Text without either marker is reported with this exact string, which LoadCALines tests for.
    if (Text.find("-----BEGIN ") == std::string::npos && Text.find("-----END ") == std::string::npos) {
        Errors = "No PEM Content Found";
        return;
    }
    auto addError = [&](const std::string& e) {
        if (!Errors.empty()) Errors += ";\r\n";
        Errors += e;
    };
    int certNo = 0, crlNo = 0;
    size_t pos = 0;
    // Every block is read, however short: an Ed25519 certificate or an empty CRL is small.
    while ((pos = Text.find("-----BEGIN ", pos)) != std::string::npos) {
        // A block runs from "-----BEGIN " (11 characters, skipped here) to just past the line
        // break after "-----END ". A block with no END line runs to the end of the text.
        size_t end = Text.find("-----END ", pos + 11);
        if (end == std::string::npos) end = Text.size();
        else {
            end = Text.find('\n', end);
            end = end == std::string::npos ? Text.size() : end + 1;
        }
        const std::string block = Text.substr(pos, end - pos);
        pos = end;
        // CRL blocks are parsed only when Crls is set, and are otherwise skipped. Blocks that are
        // neither certificates nor CRLs (keys, certificate requests) are skipped without an error.
        // Each kind is numbered on its own in the error text.
        const bool isCrl = block.find("X509 CRL") != std::string::npos;
        if (isCrl && Crls) {
            ++crlNo;
            ossl::ERR_clear_error();
            BIO* b = MemBio(block);
            BioGuard g{b};
            X509_CRL* crl = b ? ossl::PEM_read_bio_X509_CRL(b, nullptr, PassPhraseCallback, nullptr) : nullptr;
            if (!crl) {
                addError("Error CRL " + std::to_string(crlNo) + " - " + InetLastOpenSslErrors(false));
                continue;
            }
            if (!CrlStack) CrlStack = reinterpret_cast<STACK_OF(X509_CRL)*>(ossl::OPENSSL_sk_new_null());
            ossl::OPENSSL_sk_push(reinterpret_cast<OPENSSL_STACK*>(CrlStack), crl);
        } else if (!isCrl && block.find("CERTIFICATE") != std::string::npos &&
                   block.find("CERTIFICATE REQUEST") == std::string::npos) {
            ++certNo;
            try {
                ossl::ERR_clear_error();
                BIO* b = MemBio(block);
                BioGuard g{b};
                X509* x = b ? ossl::PEM_read_bio_X509(b, nullptr, PassPhraseCallback, nullptr) : nullptr;
                if (!x) {
                    // When the first line break after offset 50 lies at offset 100 or beyond, or
                    // there is none, the failure is put down to line length. A body written as one
                    // long line is an example.
                    const size_t lb = block.find('\n', 50);
                    const std::string why = (lb == std::string::npos ? block.size() : lb) >= 100
                                                ? std::string("Maximum line length in PEM file is 64")
                                                : InetLastOpenSslErrors(false);
                    addError("Error Cert " + std::to_string(certNo) + " - " + why);
                    continue;
                }
                if (!Certs) Certs = reinterpret_cast<STACK_OF(X509)*>(ossl::OPENSSL_sk_new_null());
                ossl::OPENSSL_sk_push(reinterpret_cast<OPENSSL_STACK*>(Certs), x);
            } catch (...) {
                // An exception in one certificate is recorded and the remaining blocks are still
                // read.
                addError("Exception Cert " + std::to_string(certNo));
            }
        }
    }
}

// Only the first block containing "PRIVATE KEY" is read; any later key is ignored. The caller owns
// the returned key.
EVP_PKEY* SslReadPemPrivateKey(const std::string& Text, const std::string& PassPhrase, std::string& Error) {
    Error.clear();
    size_t pos = 0;
    while ((pos = Text.find("-----BEGIN ", pos)) != std::string::npos) {
        size_t end = Text.find("-----END ", pos + 11);
        end = end == std::string::npos ? Text.size() : Text.find('\n', end);
        if (end == std::string::npos) end = Text.size();
        else ++end;
        const std::string block = Text.substr(pos, end - pos);
        pos = end;
        if (block.find("PRIVATE KEY") == std::string::npos) continue;
        auto read = [&](const std::string* pass) {
            BIO* b = MemBio(block);
            BioGuard g{b};
            return b ? ossl::PEM_read_bio_PrivateKey(b, nullptr, PassPhraseCallback, const_cast<std::string*>(pass))
                     : nullptr;
        };
        ossl::ERR_clear_error();
        EVP_PKEY* key = read(&PassPhrase);
        // An unencrypted key given with a pass phrase still loads: the second try passes no
        // phrase, and the callback then returns length 0.
        if (!key && !PassPhrase.empty()) {
            ossl::ERR_clear_error();
            key = read(nullptr);
        }
        if (!key) Error = "Error private key - " + InetLastOpenSslErrors(false);
        return key;
    }
    Error = "No private key found in PEM file";
    return nullptr;
}

// ---- Loaders ----------------------------------------------------------------------------------

std::string TSslContext::ReadFileText(const std::string& FileName) {
    BIO* b = SslOpenFileBio(FileName, "rb");
    BioGuard g{b};
    std::string text = SslReadBioText(b);
    // Text is required twice: by size at open, and by content after reading.
    if (text.empty()) throw ESslContextException("File empty " + Quoted(FileName));
    return text;
}

void TSslContext::LoadCertFile(const std::string& FileName) {
    RequireCtx();
    LoadCertText(ReadFileText(FileName), FileName);
}

void TSslContext::LoadCertText(const std::string& Text, const std::string& FileName) {
    RequireCtx();
    STACK_OF(X509)* certs = nullptr;
    STACK_OF(X509_CRL)* crls = nullptr;
    std::string errors;
    // CRLs are not collected here. The guard frees the stack and its certificates after the
    // context and the store have taken their own references.
    SslReadPemObjects(Text, false, certs, crls, errors);
    struct Free {
        STACK_OF(X509) * s;
        ~Free() { SslFreeX509Stack(s); }
    } guard{certs};
    if (!certs) {
        if (FileName.empty()) throw ESslContextException("Error on reading certificate lines - " + errors);
        throw ESslContextException("Error on reading certificate file - " + errors + " - " + FileName);
    }
    // The chain is cleared so that a previous load's chain certificates are not kept.
    if (SslCtxClearChainCerts(ctx_) != 1) throw ESslContextException("Error on clearing chain certs");
    // The first certificate becomes the context's own. The rest go into the verify store, where a
    // refused add is cleared and skipped.
    if (ossl::SSL_CTX_use_certificate(ctx_, SslStackItem<X509>(certs, 0)) != 1)
        RaiseOpenSslErrors<ESslContextException>("Can't add certificate to context");
    if (SslStackCount(certs) > 1) {
        X509_STORE* store = ossl::SSL_CTX_get_cert_store(ctx_);
        if (!store) throw ESslContextException("Error on opening store");
        for (int i = 1; i < SslStackCount(certs); ++i)
            if (ossl::X509_STORE_add_cert(store, SslStackItem<X509>(certs, i)) != 1) ossl::ERR_clear_error();
    }
}

void TSslContext::LoadPrivKeyFile(const std::string& FileName) {
    RequireCtx();
    if (!FileExists(FileName)) throw ESslContextException("File not found " + Quoted(FileName));
    LoadPrivKeyText(ReadFileText(FileName));
}

void TSslContext::LoadPrivKeyText(const std::string& Text) {
    RequireCtx();
    std::string error;
    // The pass phrase is passed in UTF-8.
    EVP_PKEY* key = SslReadPemPrivateKey(Text, InetToUtf8(SslPassPhrase), error);
    if (!key) throw ESslContextException("Can't read private key lines: " + error);
    // The context keeps its own reference to the key, so the key is freed whatever the result.
    const int r = ossl::SSL_CTX_use_PrivateKey(ctx_, key);
    ossl::EVP_PKEY_free(key);
    if (r != 1) RaiseOpenSslErrors<ESslContextException>("Can't read add private key to context");
}

void TSslContext::LoadOwnCertificate() {
    RequireCtx();
    // Each part (certificate, key, intermediates) is loaded only when it is present.
    if (ownCertificate_->IsCertLoaded() &&
        ossl::SSL_CTX_use_certificate(ctx_, ownCertificate_->GetX509()) != 1)
        RaiseOpenSslErrors<ESslContextException>("Can't add certificate to context");
    if (ownCertificate_->IsPKeyLoaded() &&
        ossl::SSL_CTX_use_PrivateKey(ctx_, ownCertificate_->PrivateKey()) != 1)
        RaiseOpenSslErrors<ESslContextException>("Can't add private key to context");
    if (ownCertificate_->IsInterLoaded()) AddStackToStore(ownCertificate_->X509Inters());
}

void TSslContext::AddStackToStore(STACK_OF(X509) * Stack) {
    RequireCtx();
    if (!Stack) throw ESslContextException("No CA stack to load");
    X509_STORE* store = ossl::SSL_CTX_get_cert_store(ctx_);
    if (!store) throw ESslContextException("Error on opening store");
    for (int i = 0; i < SslStackCount(Stack); ++i) {
        // A duplicate is added and then freed, so the store holds its own reference and the source
        // stack stays untouched.
        X509* dup = ossl::X509_dup(SslStackItem<X509>(Stack, i));
        if (ossl::X509_STORE_add_cert(store, dup) != 1) ossl::ERR_clear_error();  // a duplicate, say
        ossl::X509_free(dup);
    }
}

void TSslContext::LoadVerifyLocations() {
    RequireCtx();
    // A named file or folder that is missing throws before anything is loaded. With neither named,
    // nothing is loaded.
    if (!caFile_.empty() && !FileExists(caFile_)) throw ESslContextException("File not found " + Quoted(caFile_));
    if (!caPath_.empty() && !FolderExists(caPath_))
        throw ESslContextException("Directory not found " + Quoted(caPath_));
    if (caFile_.empty() && caPath_.empty()) return;
    const std::string f = InetToUtf8(caFile_), p = InetToUtf8(caPath_);
    // An empty name is passed as null, so OpenSSL uses only the location that is given.
    if (ossl::SSL_CTX_load_verify_locations(ctx_, f.empty() ? nullptr : f.c_str(), p.empty() ? nullptr : p.c_str()) != 1)
        RaiseOpenSslErrors<ESslContextException>("Can't read CA File " + Quoted(caFile_) + " or " + "CA Path " +
                                                 Quoted(caPath_));
}

void TSslContext::LoadCALines() {
    RequireCtx();
    STACK_OF(X509)* certs = nullptr;
    STACK_OF(X509_CRL)* crls = nullptr;
    std::string errors;
    SslReadPemObjects(caLines_.Text(), false, certs, crls, errors);
    struct Free {
        STACK_OF(X509) * s;
        ~Free() { SslFreeX509Stack(s); }
    } guard{certs};
    // The no-PEM case passes this check but still fails below, because no certificate stack was
    // made.
    if (!errors.empty() && errors != "No PEM Content Found")
        throw ESslContextException("Reading list of PEM certificates: " + errors);
    if (!certs) throw ESslContextException("Error on reading CA certificate lines");
    AddStackToStore(certs);
}

void TSslContext::LoadCRLFile(const std::string& FileName) {
    RequireCtx();
    if (!FileExists(FileName)) throw ESslContextException("CRL file not found " + Quoted(FileName));
    STACK_OF(X509)* certs = nullptr;
    STACK_OF(X509_CRL)* crls = nullptr;
    std::string errors;
    // CRLs are requested, but certificates in the file are parsed too; they are freed at once.
    SslReadPemObjects(ReadFileText(FileName), true, certs, crls, errors);
    SslFreeX509Stack(certs);
    struct Free {
        STACK_OF(X509_CRL) * s;
        ~Free() {
            if (!s) return;
            for (int i = 0; i < SslStackCount(s); ++i) ossl::X509_CRL_free(SslStackItem<X509_CRL>(s, i));
            ossl::OPENSSL_sk_free(reinterpret_cast<OPENSSL_STACK*>(s));
        }
    } guard{crls};
    // Errors matter only when no CRL was read. Partial success adds the CRLs that loaded and drops
    // the errors.
    if (!errors.empty() && !crls)
        throw ESslContextException("Reading file of PEM certificates: " + errors + ", from: " + FileName);
    if (!crls) throw ESslContextException("Error on reading CRL file " + Quoted(FileName));
    X509_STORE* store = ossl::SSL_CTX_get_cert_store(ctx_);
    if (!store) throw ESslContextException("Error on opening store");
    for (int i = 0; i < SslStackCount(crls); ++i)
        if (ossl::X509_STORE_add_crl(store, SslStackItem<X509_CRL>(crls, i)) != 1) ossl::ERR_clear_error();
}

void TSslContext::LoadCRLPath(const std::string& Path) {
    RequireCtx();
    if (!FolderExists(Path)) throw ESslContextException("CRL directory not found " + Quoted(Path));
    const std::string folder = framework::IncludeTrailingPathDelimiter(Path);
    WIN32_FIND_DATAA fd;
    std::vector<std::string> files;
    {
        // Names are collected first, so the find handle is closed before any file is loaded. A
        // directory that cannot be listed returns quietly.
        const framework::UniqueFindHandle find(FindFirstFileA(InetLongPath(folder + "*.*").c_str(), &fd));
        if (!find) return;
        do {
            if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) files.push_back(folder + fd.cFileName);
        } while (FindNextFileA(find.get(), &fd));
    }
    // The first file that fails throws, and CRLs from files before it stay in the store.
    for (const std::string& f : files) LoadCRLFile(f);
}

void TSslContext::LoadDHParamFile(const std::string& FileName) {
    RequireCtx();
    // Version methods ordered at or below sslV2_SERVER take no DH parameters, and the call returns
    // quietly.
    if (SslVersionMethod <= sslV2_SERVER) return;
    if (!FileExists(FileName)) throw ESslContextException("File not found " + Quoted(FileName));
    BIO* b = SslOpenFileBio(FileName, "rb");
    BioGuard g{b};
    if (SetDHParams(b, "Error reading DHparam file " + Quoted(FileName)) != 1)
        throw ESslContextException("Can't load DHParam file " + Quoted(FileName));
}

void TSslContext::LoadDHParamText(const std::string& Text) {
    RequireCtx();
    if (SslVersionMethod <= sslV2_SERVER) return;
    // Both PEM markers must be present before any parse is tried.
    if (Text.find("-----BEGIN ") == std::string::npos || Text.find("-----END ") == std::string::npos)
        throw EX509Exception("Expected a Base64 encoded DH params");
    BIO* b = MemBio(Text);
    if (!b) throw EX509Exception("Failed to read encoded DH params");
    BioGuard g{b};
    if (SetDHParams(b, "Error reading DHparams") != 1) throw ESslContextException("Can't load DHParamss");
}

// Returns 1 on success; callers throw on any other value. A read failure throws EX509Exception
// carrying ReadError.
long TSslContext::SetDHParams(BIO* Bio, const std::string& ReadError) {
    // The DH calls are deprecated in 3.x (and absent from a build without them): then the
    // parameters are read as a key and handed over whole.
    if (ossl::PEM_read_bio_DHparams && ossl::DH_free) {
        DH* dh = ossl::PEM_read_bio_DHparams(Bio, nullptr, nullptr, nullptr);
        if (!dh) RaiseOpenSslErrors<EX509Exception>(ReadError);
        // The legacy setter does not take over dh, so it is freed here whatever the result.
        const long r = SslCtxSetTmpDh(ctx_, dh);
        ossl::DH_free(dh);
        return r;
    }
    if (!ossl::PEM_read_bio_Parameters || !ossl::SSL_CTX_set0_tmp_dh_pkey)
        throw ESslContextException(ReadError + " - this OpenSSL reads no DH parameters");
    EVP_PKEY* key = ossl::PEM_read_bio_Parameters(Bio, nullptr);
    if (!key) RaiseOpenSslErrors<EX509Exception>(ReadError);
    // On success the context owns the key and it must not be freed.
    if (ossl::SSL_CTX_set0_tmp_dh_pkey(ctx_, key) != 1) {
        ossl::EVP_PKEY_free(key);  // ownership passes only on success
        return 0;
    }
    return 1;
}
