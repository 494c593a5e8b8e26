#!/bin/sh
# The demo as a user meets it: its --help, and its run into a file (with the programs built
# here) in plain text, no terminal escapes, showing each step and the programs' work.
#   demo.sh SOURCE_DIR BUILD_DIR
set -eu
source=$1
build=$2
out=$(mktemp)
trap 'rm -f "$out"' EXIT
fail() {
    echo "$*"
    exit 1
}
sh "$source/examples/demo" --help > "$out" || fail "demo --help: status $?"
grep -q '^Usage: examples/demo \[--windows\]' "$out" || fail "demo --help gives no usage"
grep -q 'WINEPREFIX' "$out" || fail "demo --help does not say where wine makes its prefix"
if sh "$source/examples/demo" --bogus > /dev/null 2>&1; then
    fail "demo --bogus was not refused"
fi
KVA_DEMO_PROGRAMS=$build sh "$source/examples/demo" > "$out" 2>&1 || fail "demo: status $?"
if grep -q "$(printf '\033')" "$out"; then
    fail "the demo wrote terminal escapes into a file"
fi
for line in '$ filevet -57' '$ savehunt -y' "All KVA:Diamondia '94 program files are valid."; do
    grep -qF -- "$line" "$out" || fail "the demo's output has no line \"$line\""
done
echo "demo ok"
