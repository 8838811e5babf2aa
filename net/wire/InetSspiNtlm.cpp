/*
 * Gets NTLM tokens for the logged-on user from the system's security package. The library is
 * loaded once per process under a lock, and its function table and the package's largest token
 * size are kept for later sessions. Each session acquires outbound credentials, then makes a first
 * InitializeSecurityContextA call that yields the negotiate token. A second call, fed the stored
 * Challenge, yields the authenticate token. Reset frees whatever the session acquired, and
 * NtlmAuthUnload drops the shared library for every later session.
 */
#include "net/wire/InetSspiNtlm.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "framework/Handles.h"
#include "net/InetUtils.h"

namespace {

// The security library, let go through the loader that was asked for it.
struct SspiModuleTraits {
    using Handle = HMODULE;
    // Close goes through SspiLoader, so whatever loader opened the module also frees it.
    static Handle Invalid() { return nullptr; }
    static void Close(Handle h) { SspiLoader().FreeLibrary(h); }
};
using SspiModule = framework::UniqueResource<SspiModuleTraits>;

// Process-wide: the library, its function table and the NTLM package's largest token. The
// library goes with the process's last static objects.
struct SspiLibrary {
    // Guards all three fields below. MaxToken stays 0 and Table null until a Load succeeds, and
    // again after NtlmAuthUnload.
    TInetCriticalSection Lock;
    SspiModule Module;
    PSecurityFunctionTableA Table = nullptr;
    ULONG MaxToken = 0;
};

// A function-local static, built on the first call. Every caller, NtlmAuthUnload included, shares
// the one instance.
SspiLibrary& Library() {
    static SspiLibrary lib;
    return lib;
}

// Not const, because the ANSI functions take a non-const character pointer for the package name.
char kNtlmPackage[] = "NTLM";

// Returns the function table, loading the library when no session has done so yet.
PSecurityFunctionTableA Load() {
    SspiLibrary& lib = Library();
    TInetLock lock(lib.Lock);
    // Both are needed: NtlmAuthUnload clears both, so the next session after an unload loads the
    // library again.
    if (lib.Module && lib.Table) return lib.Table;
    const TSspiLoader& api = SspiLoader();
    // Held until the package answers: any failure lets it go.
    SspiModule module(api.LoadLibraryA("security.dll"));
    if (!module) module.reset(api.LoadLibraryA("secur32.dll"));
    auto init = module ? framework::ProcAs<INIT_SECURITY_INTERFACE_A>(api.GetProcAddress(module.get(), "InitSecurityInterfaceA"))
                       : nullptr;
    PSecurityFunctionTableA table = init ? init() : nullptr;
    if (!table || !table->QuerySecurityPackageInfoA) throw ENtlmAuthException("Couldn't init security package");
    PSecPkgInfoA info = nullptr;
    SECURITY_STATUS status = table->QuerySecurityPackageInfoA(kNtlmPackage, &info);
    if (status != SEC_E_OK || !info) {
        char text[80];
        // The cast prints a negative SECURITY_STATUS as its 32-bit pattern, for example -1 as
        // 0xffffffff. snprintf cuts the text at 79 characters.
        std::snprintf(text, sizeof text, "Couldn't find package info for NTLM, error 0x%lx",
                      static_cast<unsigned long>(status));
        throw ENtlmAuthException(text);
    }
    // Copied before the info block is freed; Negotiate and Authenticate size their output buffers
    // from it.
    lib.MaxToken = info->cbMaxToken;
    if (table->FreeContextBuffer) table->FreeContextBuffer(info);
    // Stored only after every check has passed, so a failed Load leaves nothing half set and the
    // next session retries.
    lib.Module = std::move(module);
    lib.Table = table;
    return table;
}

// Read under the lock because NtlmAuthUnload may zero it at the same time.
ULONG MaxToken() {
    SspiLibrary& lib = Library();
    TInetLock lock(lib.Lock);
    return lib.MaxToken;
}

}  // namespace

// A mutable reference, so the three pointers can be replaced before the first Load reaches them.
TSspiLoader& SspiLoader() {
    static TSspiLoader loader{::LoadLibraryA, ::GetProcAddress, ::FreeLibrary};
    return loader;
}

// Sessions keep the table pointer they copied at construction, so this may run only once no
// session is alive.
void NtlmAuthUnload() {
    SspiLibrary& lib = Library();
    TInetLock lock(lib.Lock);
    lib.Module.reset();
    lib.Table = nullptr;
    lib.MaxToken = 0;
}

// Load runs first and may throw, so a session never exists without a table. Reset then sets the
// state to new.
TNtlmAuthSession::TNtlmAuthSession(int32_t Value) : table_(Load()), value_(Value) { Reset(); }

TNtlmAuthSession::~TNtlmAuthSession() { Reset(); }

void TNtlmAuthSession::Reset() {
    // The flags keep handles that were never acquired from being freed; both handles are zeroed
    // afterwards.
    if (hasCtx_ && table_->DeleteSecurityContext) table_->DeleteSecurityContext(&ctx_);
    if (hasCred_ && table_->FreeCredentialHandle) table_->FreeCredentialHandle(&cred_);
    hasCtx_ = hasCred_ = false;
    ctx_ = {};
    cred_ = {};
    Challenge.clear();
    lastStatus_ = 0;
    state_ = NtlmSessionNew;
}

// States 2 and 3 give an empty token. Any exception from either step ends in the failed state with
// an empty token.
std::string TNtlmAuthSession::NextToken() {
    try {
        switch (state_) {
        case NtlmSessionNew:
            return Negotiate();
        case NtlmSessionNegotiate:
            return Authenticate();
        default:
            return {};
        }
    } catch (...) {
        state_ = NtlmSessionFailed;
        return {};
    }
}

std::string TNtlmAuthSession::Negotiate() {
    // A repeated negotiate first frees the previous context and credentials.
    Reset();
    // Missing entry points fail without a status, so LastStatus stays 0.
    if (!table_->AcquireCredentialsHandleA || !table_->InitializeSecurityContextA) {
        state_ = NtlmSessionFailed;
        return {};
    }
    TimeStamp expiry{};
    // With no principal and no auth data, the credentials are those of the logged-on user.
    // Negative results are errors; informational results are positive and go on.
    SECURITY_STATUS status = table_->AcquireCredentialsHandleA(nullptr, kNtlmPackage, SECPKG_CRED_OUTBOUND, nullptr,
                                                               nullptr, nullptr, nullptr, &cred_, &expiry);
    if (status < 0) {
        lastStatus_ = status;
        state_ = NtlmSessionFailed;
        return {};
    }
    hasCred_ = true;

    // If MaxToken is 0, the buffer is empty.
    std::vector<char> token(MaxToken());
    SecBuffer out{ULONG(token.size()), SECBUFFER_TOKEN, token.data()};
    SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &out};
    ULONG attributes = 0;
    // The first call has no context and no input, and it fills ctx_. A positive continue status
    // passes the check below.
    status = table_->InitializeSecurityContextA(&cred_, nullptr, nullptr, 0, 0, SECURITY_NATIVE_DREP, nullptr, 0,
                                                &ctx_, &outDesc, &attributes, &expiry);
    if (status < 0) {
        lastStatus_ = status;
        state_ = NtlmSessionFailed;
        return {};
    }
    hasCtx_ = true;
    state_ = NtlmSessionNegotiate;
    // The package sets cbBuffer to the bytes it wrote; a value larger than the buffer encodes
    // nothing.
    return InetBase64Encode(token.data(), out.cbBuffer <= token.size() ? out.cbBuffer : 0);
}

std::string TNtlmAuthSession::Authenticate() {
    // A copy, because the SecBuffer needs a non-const pointer. An empty challenge is passed as a
    // null pointer with size 0.
    std::string challenge = Challenge;
    SecBuffer in{ULONG(challenge.size()), SECBUFFER_TOKEN, challenge.empty() ? nullptr : &challenge[0]};
    SecBufferDesc inDesc{SECBUFFER_VERSION, 1, &in};
    std::vector<char> token(MaxToken());
    SecBuffer out{ULONG(token.size()), SECBUFFER_TOKEN, token.data()};
    SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &out};
    ULONG attributes = 0;
    TimeStamp expiry{};
    // ctx_ serves as both the input and the output context, with the server's challenge as the
    // input token.
    SECURITY_STATUS status = table_->InitializeSecurityContextA(&cred_, &ctx_, nullptr, 0, 0, SECURITY_NATIVE_DREP,
                                                                &inDesc, 0, &ctx_, &outDesc, &attributes, &expiry);
    // Runs only when the package asks for completion; its result replaces the status checked
    // below.
    if ((status == SEC_I_COMPLETE_NEEDED || status == SEC_I_COMPLETE_AND_CONTINUE) && table_->CompleteAuthToken)
        status = table_->CompleteAuthToken(&ctx_, &outDesc);
    if (status < 0) {
        lastStatus_ = status;
        state_ = NtlmSessionFailed;
        return {};
    }
    // hasCtx_ stays true, so Reset or the destructor still deletes the context. Any further
    // NextToken returns empty.
    state_ = NtlmSessionAuthenticate;
    return InetBase64Encode(token.data(), out.cbBuffer <= token.size() ? out.cbBuffer : 0);
}
