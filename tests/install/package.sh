#!/bin/sh
# Makes the Debian package, checks it with lintian, installs it into a scratch root, starts the
# installed program and removes the package again, leaving no file behind.
#   package.sh BUILD_DIR
set -eu
build=$1
for tool in cpack dpkg lintian; do
    command -v $tool >/dev/null || { echo "no $tool"; exit 77; }
done
work=$(mktemp -d /tmp/qvgui-package.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
(cd "$work" && cpack -G DEB -B "$work/out" --config "$build/CPackConfig.cmake" >/dev/null)
deb=$(ls "$work"/out/qvgui_*.deb)
lintian --no-tag-display-limit "$deb" >"$work/lintian.txt" 2>&1 || true
cat "$work/lintian.txt"
if grep -q '^E:' "$work/lintian.txt"; then fail "lintian reports errors"; fi

root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
: >"$root/var/lib/dpkg/status"
: >"$root/var/lib/dpkg/available"
dpkg --root="$root" --force-not-root --force-depends --force-script-chrootless -i "$deb" >/dev/null ||
    fail "the package does not install"
# (its dependencies are the system's, not in the scratch root: the program runs on the system's)
out=$(QT_QPA_PLATFORM=offscreen QVGUI_SCREENSHOTS="$work/shots" HOME="$work/home" \
    "$root/usr/bin/qvgui")
echo "$out" | grep -q "message line: QV.ini not found" || fail "the installed program: $out"
dpkg --root="$root" --force-not-root --force-depends --force-script-chrootless -r qvgui >/dev/null ||
    fail "the package does not remove"
left=$(if [ -d "$root/usr" ]; then find "$root/usr" -type f -o -type l; fi)
[ -z "$left" ] || fail "left after removal: $left"
echo "package builds, passes lintian, installs, starts and removes cleanly"
