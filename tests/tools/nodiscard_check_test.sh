#!/usr/bin/env bash
# The check of dropped [[nodiscard]] answers (tools/nodiscard-check): each case is a small
# tree with its compile commands. The check must stop at an answer dropped by a virtual call
# through this (which GCC lets pass), naming file:line, must use each file's own include
# paths and defines, must leave every other warning to the build, and must look only at the
# folder it is given.
# Arguments: the check's command line without --commands and --folder.
set -uo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# case NAME pass|fail EXPECTED-OUTPUT FILE=CONTENT...: FILE under the case's net/ unless it
# starts with ../; every .cpp gets a compile command with -DVA_FLAG and -I for inc/.
case_() {
  local name=$1 want=$2 expect=$3 d=$work/$1
  shift 3
  mkdir -p "$d/net" "$d/inc"
  local entry commands=""
  for entry in "$@"; do
    local file=$d/net/${entry%%=*}
    mkdir -p "$(dirname "$file")"
    printf '%s\n' "${entry#*=}" >"$file"
    [[ $file == *.cpp ]] || continue
    [[ -n $commands ]] && commands+=","
    commands+="{\"directory\": \"$d\", \"file\": \"$file\",
      \"command\": \"g++ -DVA_FLAG=1 -I$d/inc -std=c++20 -Wall -o x.o -c $file\"}"
  done
  printf 'struct H { [[nodiscard]] virtual bool Go(); };\n' >"$d/inc/H.h"
  printf '[%s]\n' "$commands" >"$d/compile_commands.json"
  local rc=0
  "${check[@]}" --commands "$d/compile_commands.json" --folder "$d/net" >"$d/out" 2>&1 || rc=$?
  if [[ $want == pass && $rc -ne 0 ]] || [[ $want == fail && $rc -eq 0 ]]; then
    echo "FAIL $name: expected $want, exit $rc: $(cat "$d/out")"
    failures=$((failures + 1))
  elif [[ -n $expect ]] && ! grep -qF -- "$expect" "$d/out"; then
    echo "FAIL $name: no '$expect' in: $(cat "$d/out")"
    failures=$((failures + 1))
  fi
}
check=("$@")

case_ virtual-through-this-dropped fail 'net/socket/A.cpp:4:' 'socket/A.cpp=#include "H.h"
#if VA_FLAG
struct A : H { void F(); };
void A::F() { Go(); }
#endif'
case_ answer-kept pass 'no dropped answer' 'A.cpp=#include "H.h"
struct A : H { bool F(); };
bool A::F() { if (!Go()) return false; return this->Go(); }'
case_ other-warnings-left-to-the-build pass '' 'A.cpp=int F(unsigned u) { int unused; int i = -1; return i < u; }'
# Without the file's -D the #error stops it: the defines come from its command.
case_ defines-from-the-command pass '' 'A.cpp=#ifndef VA_FLAG
#error no define
#endif'
case_ outside-the-folder-not-checked pass '' 'A.cpp=int a;' '../other/B.cpp=#include "H.h"
struct B : H { void F() { Go(); } };'
case_ nothing-to-check fail 'no .cpp' 'A.h=int a;'
case_ compile-error-named fail 'net/A.cpp:1:' 'A.cpp=int a = ;'

if ((failures)); then
  echo "$failures case(s) failed"
  exit 1
fi
echo "nodiscard check: all cases hold"
