// What the sources of the socket core share among themselves; nobody else includes it.
#pragma once

#include <string>

#include "framework/Handles.h"
#include "net/InetBuffer.h"

namespace netsocket {

// The send queue's lock for one scope, released on every way out.
using TSendQueueLock = framework::ScopedLock<TInetBufferHandler>;

inline bool IsAnyAddress(const std::string& A) { return A.empty() || A == "0.0.0.0" || A == "::"; }

}  // namespace netsocket
