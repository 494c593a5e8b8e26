#!/bin/sh
# Builds the packages from a build directory, unpacks the .deb into a scratch root and runs
# both programs from there on the sample installation; lintian must report no error.
#   package.sh BUILD_DIR SOURCE_DIR
set -eu
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
command -v dpkg-deb > /dev/null || { echo "dpkg-deb not installed: skipped"; exit 77; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
(cd "$build" && cpack -G "DEB;TGZ" -B "$scratch/out" > /dev/null)
deb=$(ls "$scratch"/out/*.deb)
tarball=$(ls "$scratch"/out/*.tar.gz)
dpkg-deb -x "$deb" "$scratch/root"
bin=$scratch/root/usr/bin

cp -R "$source/examples/install" "$scratch/install"
cd "$scratch/install"
"$bin/filevet-mklst" < names.txt > FILEVET.LST
"$bin/filevet" -57 > /dev/null
"$bin/filevet" | tr -d '\r' | grep -q "All KVA:Diamondia '94 program files are valid."
cp -R "$source/examples/saves" "$scratch/saves"
cd "$scratch/saves"
"$bin/savehunt" -y
[ ! -e game.sav ] && [ ! -e game0001 ] && [ -e game1.dat ] && [ -e notes.txt ]
for f in usr/share/man/man1/filevet.1.gz usr/share/man/man1/savehunt.1.gz usr/share/doc/kvautils/copyright; do
    [ -f "$scratch/root/$f" ] || { echo "missing from the package: $f"; exit 1; }
done
tar tzf "$tarball" | grep -q 'bin/savehunt$'

if command -v lintian > /dev/null; then
    report=$(lintian "$deb" 2>&1 || true)
    echo "$report"
    if echo "$report" | grep -q '^E:'; then
        exit 1
    fi
elif [ "${CI:-}" = true ]; then
    echo "lintian not installed"
    exit 1
fi
echo "package ok: $(basename "$deb")"
