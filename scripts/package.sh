#!/usr/bin/env bash
# Builds the Debian package from a release build: scripts/package.sh [build folder]
# Leaves velmora_<version>-1_<arch>.deb in the build folder (default build/package), and in its
# screenshots/ the pictures that the AppStream metadata names, for the home page.
# The programs get Debian's hardening flags; the package depends only on the commit it is built
# from (times from the last commit, no build folder inside), so a rebuild gives the same bytes.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh build
dir=${1:-build/package}

if [[ -z ${SOURCE_DATE_EPOCH:-} ]] && git rev-parse --show-toplevel >/dev/null 2>&1; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
fi
[[ -z ${SOURCE_DATE_EPOCH:-} ]] || export SOURCE_DATE_EPOCH
# A compiler cache may hand back an object built in another folder: it does not tell apart
# objects whose only difference is the folder names mapped away, nor keep the paths it rewrites.
export CCACHE_DISABLE=1
# Run from the source folder, dpkg-buildflags maps it away (-ffile-prefix-map=<here>=.).
eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
# CMake reads no CPPFLAGS: the preprocessor's flags (fortification) go with the compiler's.
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_CXX_FLAGS="$CPPFLAGS $CXXFLAGS" -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" \
  -DVELMORA_HARDEN=ON -DVELMORA_REPRODUCIBLE=ON \
  -DVELMORA_BUILD_TESTS=OFF -DVELMORA_BUILD_BENCH=OFF
# Qt's resource compiler stamps the resources with SOURCE_DATE_EPOCH, which the build does not
# track: after a new commit they are compiled again.
stamp=$dir/source-date-epoch
if [[ -d $dir && $(cat "$stamp" 2>/dev/null) != "${SOURCE_DATE_EPOCH:-}" ]]; then
  find "$dir" -path '*/.rcc/qrc_*.cpp' -delete
fi
cmake --build "$dir"
echo "${SOURCE_DATE_EPOCH:-}" >"$stamp"
rm -f "$dir"/velmora_*.deb
(cd "$dir" && cpack -G DEB)

shots=$dir/screenshots
rm -rf "$shots" "$shots.tmp"
QT_QPA_PLATFORM=offscreen QT_LOGGING_RULES="*.info=false" "$dir/src/panel/velmora-screenshots" "$shots.tmp" --demo >/dev/null
mkdir -p "$shots"
mv "$shots.tmp/demo-tab0.png" "$shots/pre-filter.png"
mv "$shots.tmp/demo-tab1.png" "$shots/feedback-canceller.png"
mv "$shots.tmp/demo-tab2.png" "$shots/noise-gate.png"
mv "$shots.tmp/demo-tab3.png" "$shots/reverb.png"
rm -rf "$shots.tmp"
ls -l "$dir"/velmora_*.deb
