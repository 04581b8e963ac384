#!/bin/sh
# Installs the build into a fresh prefix and starts the installed launcher twice: as root (who
# may write the installed program directory, so the program uses it) and as an ordinary user
# (who may not, so the launcher prepares a per-user program directory and the program reads,
# writes and cleans up there).
#   for_every_user.sh BUILD_DIR
set -eu
build=$1
if [ "$(id -u)" != 0 ] || ! command -v setpriv >/dev/null; then
    echo "needs root and setpriv to start the program as another user"
    exit 77
fi
work=$(mktemp -d /tmp/qvgui-install.XXXXXX)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
program_dir="$prefix/lib/qvgui"
fail() { echo "FAIL: $*"; exit 1; }
[ -x "$program_dir/QVgui" ] || fail "no program in $program_dir"
for size in 16x16 32x32 48x48 64x64 128x128 256x256; do
    [ -f "$prefix/share/icons/hicolor/$size/apps/qvgui.png" ] || fail "no $size icon"
done
[ -f "$prefix/share/icons/hicolor/scalable/apps/qvgui.svg" ] || fail "no scalable icon"
appstreamcli validate --no-net "$prefix/share/metainfo/"*.metainfo.xml >/dev/null ||
    fail "metainfo rejected"

# Root: the installed directory itself is the program directory.
export QT_QPA_PLATFORM=offscreen
out=$(QVGUI_SCREENSHOTS="$work/root-shots" HOME="$work/roothome" "$prefix/bin/qvgui")
echo "$out" | grep -q "message line: QV.ini not found" || fail "root start: $out"
[ ! -e "$work/roothome/.local/share/qvgui" ] || fail "root got a per-user folder"

# An ordinary user: a per-user program directory with the user's QV.ini, naming an installed
# sample script, and a scratch file of an earlier encode that start-up removes.
home="$work/home"
user_dir="$home/.local/share/qvgui"
mkdir -p "$user_dir"
printf '*INFILE           %s/samples/scripts/grey_white_cuts.avs\n*OUTFILE          %s/out.m2v\n' \
    "$program_dir" "$home" >"$user_dir/QV.ini"
echo "left by an earlier encode" >"$user_dir/QV.dbs"
chown -R nobody:nogroup "$home"
out=$(setpriv --reuid=nobody --regid=nogroup --clear-groups \
    env HOME="$home" QVGUI_SCREENSHOTS="$home/shots" XDG_RUNTIME_DIR= "$prefix/bin/qvgui" 2>&1)
echo "$out" | grep -q "message line: QV.ini successfully processed" || fail "user start: $out"
[ ! -e "$user_dir/QV.dbs" ] || fail "the user's QV.dbs was not removed"
[ "$(readlink "$user_dir/QVenc_019.exe")" = "$program_dir/QVenc_019.exe" ] ||
    fail "no link to the installed encoder"
[ -L "$user_dir/DGDecode" ] && [ -L "$user_dir/frameserver" ] || fail "companion folders not linked"
[ ! -e "$program_dir/QV.ini" ] || fail "QV.ini written into the installed directory"
[ -f "$home/shots/main.png" ] || fail "no window"

# A second start keeps the user's own files and refreshes nothing it should not.
echo "mine" >"$user_dir/notes.txt"
chown nobody:nogroup "$user_dir/notes.txt"
setpriv --reuid=nobody --regid=nogroup --clear-groups \
    env HOME="$home" QVGUI_SCREENSHOTS="$home/shots2" XDG_RUNTIME_DIR= "$prefix/bin/qvgui" >/dev/null 2>&1
grep -q '^\*INFILE' "$user_dir/QV.ini" && [ "$(cat "$user_dir/notes.txt")" = mine ] ||
    fail "the second start changed the user's files"
echo "installed program works for root and for an ordinary user"
