// wincrypt.h first: OpenSSL's headers take back the names it defines as macros.
#include <windows.h>
#include <wincrypt.h>

#include "net/tls/SslContext.h"

// ---- TSslEngine -------------------------------------------------------------------------------

TSslEngine::TSslEngine(framework::TComponent* Owner) : TSslBaseComponent(Owner) {}

// Closing first gives back whichever engine reference is still held, so no reference outlives the
// object.
TSslEngine::~TSslEngine() { Close(); }

// Closing first releases the engine looked up under the old id; the next Open looks up the new
// one, because Open only looks up from sesClosed.
void TSslEngine::SetNameID(const std::string& Value) {
    Close();
    nameId_ = Value;
}

bool TSslEngine::Open() {
    LoadSslOnce();
    // An engine already opened or initialised is kept: a second Open neither looks the id up again
    // nor takes a second reference.
    if (state_ != sesClosed) return true;
    if (!ossl::ENGINE_by_id) throw ESslEngineError("OpenSSL engines are not available");
    engine_ = ossl::ENGINE_by_id(nameId_.c_str());
    if (!engine_) {
        LastOpenSslErrorCode = static_cast<int32_t>(ossl::ERR_peek_last_error());
        LastErrorMsg = "ENGINE_by_id\r\n" + InetLastOpenSslErrors(true);
        return false;
    }
    ChangeState(sesOpened);
    return true;
}

bool TSslEngine::Init() {
    // Init needs the structural reference from Open. On a repeat call it returns true with the
    // success message and a zero error code.
    if (state_ == sesClosed) throw ESslEngineError("Cannot initialize a closed engine");
    LastErrorMsg = "Engine " + nameId_ + "initialized";
    LastOpenSslErrorCode = 0;
    if (state_ == sesInitialised) return true;
    if (ossl::ENGINE_init(engine_)) {
        ChangeState(sesInitialised);
        return true;
    }
    LastOpenSslErrorCode = static_cast<int32_t>(ossl::ERR_peek_last_error());
    LastErrorMsg = "ENGINE_init\r\n" + InetLastOpenSslErrors(true);
    return false;
}

void TSslEngine::Close() { ChangeState(sesClosed); }

// Entering a state takes up or gives back the references it stands for.
void TSslEngine::ChangeState(TSslEngineState NewState) {
    switch (NewState) {
    case sesClosed:
        try {
            // Only the reference that matches the state being left is given back. Exceptions are
            // swallowed so that the destructor's Close cannot throw.
            if (state_ == sesOpened && ossl::ENGINE_free) ossl::ENGINE_free(engine_);
            else if (state_ == sesInitialised && ossl::ENGINE_finish) ossl::ENGINE_finish(engine_);
        } catch (...) {
        }
        engine_ = nullptr;
        break;
    case sesOpened:  // engine_ holds the structural reference ENGINE_by_id gave
        break;
    // After ENGINE_init the functional reference is the only one kept, which is why leaving
    // sesInitialised calls ENGINE_finish and not ENGINE_free.
    case sesInitialised:
        ossl::ENGINE_set_default(engine_, 0xFFFF);
        ossl::ENGINE_free(engine_);  // the structural reference; the functional one stays
        break;
    }
    // Assigned last, because the sesClosed case reads the old state to choose which release to
    // make.
    state_ = NewState;
}
