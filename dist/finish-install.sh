#!/bin/sh
# Finishes an installed program directory: its programs and libraries stripped of symbols, and
# shared libraries not executable (as Debian's policy asks; they are loaded, never run).
#   finish-install.sh PROGRAM_DIR
set -eu
dir=$1
find "$dir" -type f | while IFS= read -r f; do
    [ "$(od -An -c -N4 "$f" | tr -d ' ')" = '177ELF' ] || continue
    strip --strip-unneeded --remove-section=.comment --remove-section=.note "$f"
    case $f in *.so | *.dll) chmod 644 "$f" ;; esac
done
