#!/usr/bin/env bash
# The include check of net/'s rooms: each case is a small net/ tree; the check must pass the
# trees that keep the order (an include to the same room or one to its left) and stop at the
# first include that points right, or at a folder that is no room.
set -uo pipefail
cmake=$1 check=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# case NAME pass|fail FILE=CONTENT...
case_() {
  local name=$1 want=$2 d=$work/$1/net
  shift 2
  mkdir -p "$d"
  local entry
  for entry in "$@"; do
    mkdir -p "$(dirname "$d/${entry%%=*}")"
    printf '%s\n' "${entry#*=}" >"$d/${entry%%=*}"
  done
  local rc=0
  "$cmake" -DNET="$d" -P "$check" >"$work/$name.out" 2>&1 || rc=$?
  if [[ $want == pass && $rc -ne 0 ]] || [[ $want == fail && $rc -eq 0 ]]; then
    echo "FAIL $name: expected $want, exit $rc: $(cat "$work/$name.out")"
    failures=$((failures + 1))
  fi
}

case_ base-only pass 'A.h=#include "net/B.h"' 'B.h=#include <windows.h>'
case_ left-and-same pass 'http/C.cpp=#include "net/http/C.h"' 'http/C.h=#include "net/socket/L.h"' \
  'socket/L.h=#include "net/tls/S.h"' 'tls/S.h=#include "net/transport/T.h"' \
  'transport/T.h=#include "net/wire/W.h"' 'wire/W.h=#include "net/U.h"' 'U.h=// nothing'
case_ base-to-wire fail 'U.h=#include "net/wire/W.h"'
case_ transport-to-tls fail 'transport/T.cpp=#include "net/tls/S.h"'
case_ tls-to-http-indented fail 'tls/S.cpp=  #  include "net/http/C.h"'
case_ socket-to-http-among-others fail 'socket/L.cpp=#include "net/U.h"
#include "net/wire/W.h"
#include "net/http/C.h"'
case_ unknown-room fail 'misc/X.h=// a folder that is no room'
case_ include-of-unknown-room fail 'http/C.h=#include "net/misc/X.h"'

if ((failures)); then
  echo "$failures case(s) failed"
  exit 1
fi
echo "net rooms check: all cases hold"
