#!/usr/bin/env bash
# What the encoder's window and its preview cost, and the speed of each processor level, in one
# run on the same 500 PAL frames (raw y4m, read through the frame server): *PROFILE fast without a
# display, with the window (offscreen platform), with the window and *PREVIEW; then *CPU mmx,
# sse2, sse3 and auto without a display. Each setting runs three times, taking turns; the best
# time counts.
#   window_bench.sh PROGRAM_DIR [FRAMES]
set -euo pipefail
program_dir=$(cd "$1" && pwd)
frames=${2:-500}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/prog/frameserver"
cp "$program_dir/QVenc_019.exe" "$work/prog/"
cp "$program_dir/frameserver/libavisynth.so" "$work/prog/frameserver/"
ffmpeg -nostdin -v error -y -f lavfi \
    -i "testsrc2=s=720x576:r=25,noise=alls=12:allf=t,format=yuv420p,trim=end_frame=$frames" \
    "$work/source.y4m"
printf 'FFVideoSource("%s")\n' "$work/source.y4m" > "$work/source.avs"

# run DISPLAY_ENV LINES...: one encode; prints the seconds taken.
run() {
    local display=$1
    shift
    { printf '%-18s%s\n' "*INFILE" "$work/source.avs" "*OUTFILE" "$work/out.m2v" "*PROFILE" fast \
          "*BITRATE" 5000 "*WAIT" 0
      printf '%s\n' "$@"; } > "$work/prog/QV.ini"
    local start end
    start=$(date +%s%N)
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM $display \
        "$work/prog/QVenc_019.exe" 2> "$work/run.log" < /dev/null
    end=$(date +%s%N)
    awk -v s="$start" -v e="$end" 'BEGIN { printf "%.2f", (e - s) / 1e9 }'
}
min() { awk -v a="$1" -v b="$2" 'BEGIN { print (b == "" || a < b) ? a : b }'; }

run "" > /dev/null  # the frame server indexes the file once
names=("no display" "window" "window + preview" "*CPU mmx" "*CPU sse2" "*CPU sse3" "*CPU auto")
displays=("" "QT_QPA_PLATFORM=offscreen" "QT_QPA_PLATFORM=offscreen" "" "" "" "")
lines=("" "" "*PREVIEW" "*CPU              MMX" "*CPU              SSE2" "*CPU              SSE3" "")
declare -a best
for round in 1 2 3; do
    for i in "${!names[@]}"; do
        t=$(run "${displays[$i]}" ${lines[$i]:+"${lines[$i]}"})
        best[$i]=$(min "$t" "${best[$i]:-}")
    done
done
printf '%-18s %8s %8s\n' setting seconds fps
for i in "${!names[@]}"; do
    printf '%-18s %8s %8.1f\n' "${names[$i]}" "${best[$i]}" "$(awk -v f="$frames" -v t="${best[$i]}" 'BEGIN { print f / t }')"
done
awk -v a="${best[1]}" -v b="${best[2]}" 'BEGIN { printf "preview cost against the window alone: %.1f %%\n", (b - a) / a * 100 }'
