#!/usr/bin/env bash
# CI: builds the Debian package, checks its files, manual pages, menu entry and AppStream metadata,
# the programs' hardening, that a second build of the commit elsewhere and later gives the same
# bytes, and lintian's full report; installs it with apt-get, starts the installed demo from the
# menu entry under Xvfb and takes a screenshot, checks where the presets go, the programs'
# versions and the shell completion, then purges the package and checks nothing remains.
# Runs as root, on a checkout without uncommitted changes (the second build is of the commit).
# The screenshot goes to $VELMORA_SHOTS (default build/package/shots).
set -euo pipefail
cd "$(dirname "$0")/.."
started=$SECONDS
dir=build/package
shots=$(realpath -m "${VELMORA_SHOTS:-$dir/shots}")
work=$(mktemp -d)
demo_pid=
cleanup() {
  [[ -z $demo_pid ]] || kill "$demo_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The package check's own tools; the build installs what it needs itself.
bash scripts/install-deps.sh test

echo "== build the package"
[[ -z $(git status --porcelain --untracked-files=no) ]] ||
  fail "uncommitted changes: the rebuild for the comparison is of the commit, so commit first"
bash scripts/package.sh "$dir"
debs=("$dir"/velmora_*.deb)
((${#debs[@]} == 1)) || fail "expected one package in $dir, found: ${debs[*]}"
deb=${debs[0]}
dpkg-deb -c "$deb" | awk '{print $NF}' | sed 's|^\./|/|' >"$work/contents"

echo "== contents"
has() { grep -qxF "$1" "$work/contents" || fail "the package lacks $1"; }
desktop=$(grep -E '^/usr/share/applications/[^/]+\.desktop$' "$work/contents") ||
  fail "the package has no menu entry"
id=$(basename "$desktop" .desktop)
has "/usr/share/metainfo/$id.metainfo.xml"
has "/usr/share/icons/hicolor/scalable/apps/$id.svg"
for size in 16 22 24 32 48 64 128 256; do
  has "/usr/share/icons/hicolor/${size}x$size/apps/$id.png"
done
has /usr/lib/udev/rules.d/70-velmora.rules
has /usr/share/velmora/templates/presetname.txt
has /usr/share/bash-completion/completions/velmoractl
has /usr/share/zsh/vendor-completions/_velmoractl
has /usr/share/fish/vendor_completions.d/velmoractl.fish
has /usr/share/dbus-1/interfaces/org.velmora.Velmora1.xml
has "/usr/share/dbus-1/services/$id.service"
service=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO "./usr/share/dbus-1/services/$id.service")
grep -qxF "Exec=/usr/bin/velmora --data-home" <<<"$service" ||
  fail "the D-Bus service file does not start /usr/bin/velmora"
# Every program gets a manual page.
programs=$(grep -E '^/usr/bin/[^/]+$' "$work/contents" | xargs -n1 basename)
[[ -n $programs ]] || fail "the package has no programs"
for program in $programs; do has "/usr/share/man/man1/$program.1.gz"; done
dpkg-deb -f "$deb" Depends | grep -q 'libqt6widgets6' || fail "no library dependencies computed"

echo "== validators"
root=$work/root
dpkg-deb -x "$deb" "$root"
# desktop-file-validate exits 0 on hints and warnings: any output fails here.
out=$(desktop-file-validate "$root$desktop" 2>&1) || true
[[ -z $out ]] || fail "desktop-file-validate: $out"
echo "desktop-file-validate $id.desktop: clean"
# --no-net: the home page and screenshot addresses are not checked for reachability.
appstreamcli validate --strict --pedantic --no-net "$root/usr/share/metainfo/$id.metainfo.xml"
appstreamcli validate-tree --strict --no-net "$root"
for page in "$root"/usr/share/man/man*/*.gz; do
  out=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
  [[ -z $out ]] || fail "manual page $(basename "$page"): $out"
done
echo "manual pages: clean"

echo "== hardening"
# Every check, control-flow protection included (the release build marks the programs, which the
# objects below back up). Stack clash protection shows only in functions with more than a page of
# stack; "unknown" is no failure.
for program in $programs; do
  hardening-check "$root/usr/bin/$program" ||
    fail "hardening-check: $program"
done
# Every compile of the package build had the flags, whatever the binaries can show of them.
for flag in -D_FORTIFY_SOURCE=2 -fstack-protector-strong -fstack-clash-protection; do
  missing=$(grep '"command"' "$dir/compile_commands.json" | grep -cv -- "$flag") || true
  ((missing == 0)) || fail "$missing compile commands without $flag"
done
echo "compile commands: every one with fortification, stack protector and stack clash protection"
without=()
while IFS= read -r -d '' object; do
  readelf -n "$object" | grep -q 'x86 feature: IBT, SHSTK' || without+=("$object")
done < <(find "$dir/src" -name '*.o' -print0)
if [[ $(uname -m) == x86_64 ]]; then
  ((${#without[@]} == 0)) || fail "objects built without -fcf-protection: ${without[*]}"
  echo "control-flow protection: every object of the programs has IBT and SHSTK"
fi

echo "== reproducible"
# The same commit, cloned into another folder and built there later, must give the same bytes.
rebuild=$work/velmora-rebuild
git clone -q --no-hardlinks "$PWD" "$rebuild"
git -C "$rebuild" checkout -q "$(git rev-parse HEAD)"
bash "$rebuild/scripts/package.sh" build/other >"$work/rebuild.log" 2>&1 ||
  { tail -n 30 "$work/rebuild.log"; fail "the second build failed"; }
other=("$rebuild"/build/other/velmora_*.deb)
if cmp -s "$deb" "${other[0]}"; then
  echo "identical: $(sha256sum "$deb" | cut -d' ' -f1) $(basename "$deb"), built in $PWD/$dir and $rebuild/build/other"
else
  echo "the two builds differ:"
  diffoscope --text - --max-report-size 400000 "$deb" "${other[0]}" || true
  fail "the package is not reproducible"
fi

echo "== lintian"
# The full report, informational tags and their explanations included. No bug in Debian's
# tracker asks for this package, so its first changelog entry closes none.
rc=0
lintian --info --display-info --fail-on error,warning --suppress-tags initial-upload-closes-no-bugs \
  "$deb" >"$work/lintian" 2>&1 || rc=$?
grep -v '^running with root privileges' "$work/lintian" || true
((rc == 0)) || fail "lintian: errors or warnings (status $rc)"
! grep -E '^[EWI]: .*(hardening-|binary-has-unneeded-section|documentation-outside-usr-share-doc)' \
  "$work/lintian" || fail "lintian: hardening, section or documentation tags"
echo "lintian: no errors or warnings; no hardening, section or documentation tags"

echo "== install"
if dpkg-query -W -f='${Status}' velmora 2>/dev/null | grep -q 'install ok'; then
  apt-get purge -y -q velmora >/dev/null
fi
DEBIAN_FRONTEND=noninteractive apt-get install -y -q "./$deb" | grep -v '^(Reading database'
dpkg -L velmora >"$work/installed"
for program in $programs; do command -v "$program" >/dev/null || fail "$program is not on PATH"; done

# The Exec line of a group of the installed menu entry, without field codes.
entry_exec() {
  awk -v group="[$1]" '/^\[/ { in_group = ($0 == group) }
    in_group && /^Exec=/ { sub(/^Exec=/, ""); print; exit }' "$desktop" | sed -E 's/ %[a-zA-Z]//g'
}
main_exec=$(entry_exec "Desktop Entry")
demo_exec=$(entry_exec "Desktop Action demo")
[[ $main_exec == "velmora --data-home" ]] || fail "menu entry runs '$main_exec'"
[[ $demo_exec == "velmora-demo --data-home" ]] || fail "demo action runs '$demo_exec'"

echo "== the demo from the menu entry, under Xvfb"
# As a menu start: a fresh home as working directory, no XDG_DATA_HOME.
home=$work/home
mkdir -p "$home" "$shots"
shot=$shots/installed-demo.png
cat >"$work/menu-start.sh" <<EOF
set -euo pipefail
cd "$home"
HOME="$home" env -u XDG_DATA_HOME $demo_exec &
pid=\$!
for _ in \$(seq 100); do
  xwininfo -root -tree | grep -qF '"Velmora (simulated processor)"' && break
  sleep 0.2
done
xwininfo -name "Velmora (simulated processor)" >"$work/window" || { kill \$pid; exit 1; }
sleep 2  # a few polling ticks: the demo processor is identified
import -window "\$(awk '/Window id:/ { print \$4 }' "$work/window")" "$shot"
kill \$pid
wait \$pid || true
EOF
xvfb-run -a -s '-screen 0 1280x800x24' bash "$work/menu-start.sh" ||
  fail "the installed demo showed no window"
grep -E 'Width|Height|Map State' "$work/window"
grep -q 'IsViewable' "$work/window" || fail "the demo's window is not viewable"
colours=$(identify -format '%k' "$shot")
((colours > 16)) || fail "the screenshot is blank ($colours colours)"
echo "screenshot: $shot ($colours colours)"

echo "== preset folder"
# The demo keeps its presets apart from the panel's.
data=$home/.local/share/velmora-demo
[[ ! -e $home/.local/share/velmora ]] || fail "the demo wrote into the panel's preset folder"
[[ -d $data ]] || fail "the menu start did not create $data"
cmp -s "$data/presetname.txt" /usr/share/velmora/templates/presetname.txt ||
  fail "the packaged names file was not copied into $data"
[[ -w $data/presetname.txt ]] || fail "the copied names file is not writable"
echo "menu start: $data created, names file copied"
# A start for a moment on the offscreen platform; ends by timeout.
briefly() { QT_QPA_PLATFORM=offscreen timeout 2 "$@" >/dev/null 2>&1 || (($? == 124)); }
# XDG_DATA_HOME is honoured, and a user's own names file is kept.
mkdir -p "$work/xdg/velmora-demo"
echo Mine >"$work/xdg/velmora-demo/presetname.txt"
(cd "$home" && HOME=$home XDG_DATA_HOME=$work/xdg briefly velmora-demo --data-home) ||
  fail "velmora-demo with XDG_DATA_HOME did not start"
[[ $(cat "$work/xdg/velmora-demo/presetname.txt") == Mine ]] || fail "the user's names file was replaced"
echo "XDG_DATA_HOME honoured, the user's names file kept"
# A terminal start without the option stays in the working directory.
mkdir -p "$work/terminal"
(cd "$work/terminal" && HOME=$work/terminal briefly velmora-demo) || fail "velmora-demo did not start"
[[ ! -e $work/terminal/.local/share/velmora-demo ]] || fail "a terminal start used the data folder"
echo "terminal start: working directory kept"
velmora --help | grep -q -- --data-home || fail "velmora --help does not name --data-home"
version=$(dpkg-query -W -f='${Version}' velmora)
for program in $programs; do
  out=$(env -u DISPLAY "$program" --version) || fail "$program --version failed"
  [[ $out == "$program ${version%-*} (commit $(git rev-parse --short=12 HEAD))" ]] ||
    fail "$program --version: '$out', package $version"
  echo "$out"
done
# The completion as bash loads it on demand, from where the package put it.
completion=$(bash -c 'source /usr/share/bash-completion/completions/velmoractl && complete -p velmoractl')
[[ $completion == "complete -F _velmoractl velmoractl" ]] || fail "bash completion: $completion"
words=$(bash -c 'source /usr/share/bash-completion/completions/velmoractl
  COMP_WORDS=(velmoractl apply --set reverb.ti); COMP_CWORD=3
  _velmoractl velmoractl reverb.ti --set; echo "${COMPREPLY[*]}"')
[[ $words == reverb.time= ]] || fail "the installed completion offers '$words' for --set reverb.ti"
echo "bash completion: $completion; --set reverb.ti completes to $words"
rc=0
velmora --no-such-option 2>/dev/null || rc=$?
((rc == 2)) || fail "an unknown option ended with $rc, not 2"

echo "== remove"
apt-get purge -y -q velmora | grep -v '^(Reading database'
left=0
while read -r path; do
  if [[ -e $path && ! -d $path ]]; then
    echo "left behind: $path" >&2
    left=1
  fi
done <"$work/installed"
((left == 0)) || fail "files of the package remain after the purge"
! dpkg-query -W velmora >/dev/null 2>&1 || fail "dpkg still knows the package"
echo "purged: none of the $(wc -l <"$work/installed") paths' files remain"

echo "== package"
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $3, $NF }'
ls -l "$deb"
echo "package stage: $((SECONDS - started)) s"
