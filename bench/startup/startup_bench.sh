#!/usr/bin/env bash
# Start-up time of the program on the offscreen platform: from the start of the process until its
# window has been shown and painted once, in a scratch program directory whose QV.ini names a
# sample script (so the frame server is loaded and the script opened, as on a real start).
# Beside it, in the same run, the reference: the target of 300 ms, and the bare cost of starting a
# process (the test encoder, built beside the program directory, stands in for "a process that
# does nothing").
#   startup_bench.sh PROGRAM_DIR [RUNS]
set -euo pipefail
program_dir=$(cd "$1" && pwd)
runs=${2:-15}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -a "$program_dir/." "$work/"
printf '%-18s%s\n' "*INFILE" "$work/samples/scripts/grey_white_cuts.avs" \
    "*OUTFILE" "$work/out.m2v" > "$work/QV.ini"
export QT_QPA_PLATFORM=offscreen QVGUI_QUIT_WHEN_SHOWN=1 QV_TEST_ENCODER_REPORT=/dev/null

measure() {
    local times=()
    for _ in $(seq "$runs"); do
        local start end
        start=$(date +%s%N)
        (cd "$work" && "$@" >/dev/null 2>&1)
        end=$(date +%s%N)
        times+=($(((end - start) / 1000)))
    done
    printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {printf "%.1f", a[int((NR+1)/2)]/1000}'
}

"$work/QVgui" >/dev/null 2>&1  # warm the file cache once
program_ms=$(measure ./QVgui)
bare="$program_dir/../test_encoder/QVenc_019.exe"
[ -x "$bare" ] || bare=/bin/true
bare_ms=$(measure "$bare")
echo "start-up to the first shown window (median of $runs): ${program_ms} ms"
echo "bare process start (median of $runs):                  ${bare_ms} ms"
echo "target:                                               300 ms"
awk -v p="$program_ms" 'BEGIN { exit !(p < 300) }' && echo "within target" || echo "ABOVE TARGET"
