#!/bin/sh
# Builds the packages from a build directory, unpacks the .deb into a scratch root and runs
# both programs from there on the sample installation; lintian must report no error. The
# package's version, its changelog's and its manual pages' must be the project's, and the
# programs must have no .comment section. Then the programs are built and packaged twice
# more from the source package: the two .deb files must be byte-identical.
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
# The installed README points only at what is installed: the manual pages, not the tree.
readme=$scratch/root/usr/share/doc/kvautils/README.md
[ -f "$readme" ] || { echo "missing from the package: the README"; exit 1; }
if grep -nE 'docs/|examples/|bench/|checker/|finder/|build-|source only' "$readme"; then
    echo "the installed README points at the source tree"
    exit 1
fi
grep -qF 'man filevet-mklst' "$readme" || { echo "the installed README names no manual page"; exit 1; }

version=$(sed -n 's/^project(kvautils VERSION \([^ )]*\).*/\1/p' "$source/CMakeLists.txt")
[ -n "$version" ] || { echo "no project version in $source/CMakeLists.txt"; exit 1; }
package_version=$(dpkg-deb -f "$deb" Version)
case "$package_version" in
"$version"-*) ;;
*) echo "package version $package_version is not the project version $version"; exit 1 ;;
esac
changelog_version=$(gzip -dc "$scratch/root/usr/share/doc/kvautils/changelog.Debian.gz" |
    sed -n '1s/^kvautils (\([^)]*\)).*/\1/p')
[ "$changelog_version" = "$package_version" ] ||
    { echo "changelog's top entry is $changelog_version, the package $package_version"; exit 1; }
for page in "$scratch"/root/usr/share/man/man1/*.1.gz; do
    gzip -dc "$page" | grep '^\.TH ' | grep -qF "\"kvautils $version\"" ||
        { echo "$(basename "$page"): its .TH line does not name kvautils $version"; exit 1; }
done
if command -v readelf > /dev/null; then
    for program in filevet savehunt; do
        if readelf -S "$bin/$program" | grep -qF .comment; then
            echo "the packaged $program has a .comment section"
            exit 1
        fi
    done
fi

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

# Reproducible: the source package (the sources alone) is unpacked, and built and packaged
# twice, in two build directories configured like this one (the settings that reach the
# programs or the package, from its cache) with the programs alone. The two .deb files
# must be byte-identical. The sources are taken once, so an edit meanwhile changes neither.
(cd "$build" && cpack --config CPackSourceConfig.cmake -B "$scratch/source" > /dev/null)
sources=$(ls "$scratch"/source/*-Source.tar.gz)
if tar tzf "$sources" | grep -E '^[^/]*/(build[^/]*|\.git)/'; then
    echo "the source package holds a build directory or git's files"
    exit 1
fi
tar xzf "$sources" -C "$scratch/source"
unpacked=$(ls -d "$scratch"/source/*-Source)
cached() { sed -n "s/^$1:[^=]*=//p" "$build/CMakeCache.txt"; }
package_again() {
    cmake -S "$unpacked" -B "$scratch/$1" -G "$(cached CMAKE_GENERATOR)" \
        -DCMAKE_BUILD_TYPE="$(cached CMAKE_BUILD_TYPE)" \
        -DCMAKE_CXX_COMPILER="$(cached CMAKE_CXX_COMPILER)" \
        -DCMAKE_CXX_FLAGS="$(cached CMAKE_CXX_FLAGS)" -DKVA_HARDEN="$(cached KVA_HARDEN)" \
        -DKVA_MAINTAINER="$(cached KVA_MAINTAINER)" -DKVA_TESTS=OFF \
        -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON > /dev/null &&
        cmake --build "$scratch/$1" --parallel 4 > /dev/null &&
        (cd "$scratch/$1" && cpack -G DEB -B "$scratch/$1/out" > /dev/null)
}
# Both at once, to take half the time.
package_again one & one=$!
package_again two & two=$!
status=0
wait "$one" || status=1
wait "$two" || status=1
[ "$status" -eq 0 ] || { echo "building the package again from the source package failed"; exit 1; }
deb_one=$(ls "$scratch"/one/out/*.deb)
deb_two=$(ls "$scratch"/two/out/*.deb)
if command -v sha256sum > /dev/null; then
    sha256sum "$deb_one" "$deb_two" | sed "s|$scratch/||"
fi
if ! cmp -s "$deb_one" "$deb_two"; then
    echo "two builds of one commit made different packages: $deb_one and $deb_two differ"
    echo "(kept for comparison, e.g. with diffoscope)"
    trap - EXIT
    exit 1
fi
echo "package ok: $(basename "$deb")"
