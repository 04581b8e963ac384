#!/usr/bin/env bash
# The encoder program beside ffmpeg's MPEG-2 encoder, in one run, on the same 500 PAL frames
# (a raw file both read through libavformat): speed of *PROFILE fast against ffmpeg at its
# defaults with the same bitrate, peak and buffer; SSIM and size of *PROFILE best against
# ffmpeg's two-pass encode with -mbd rd -trellis 2 -cmp 2 -subcmp 2; PSNR and SSIM of all
# three profiles, and how close normal and best come to bitrate x duration. The source is raw
# (y4m), so what is timed is the encoding.
#   encoder_bench.sh PROGRAM_DIR [FRAMES]
set -euo pipefail
program_dir=$(cd "$1" && pwd)
frames=${2:-500}
kbps=5000
peak=8000
buffer=1835008
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/prog/frameserver"
cp "$program_dir/QVenc_019.exe" "$work/prog/"
cp "$program_dir/frameserver/libavisynth.so" "$work/prog/frameserver/"

# The source: a zoom into fine detail, then moving test patterns under film-like grain.
half=$((frames / 2))
ffmpeg -nostdin -v error -y \
    -f lavfi -i "mandelbrot=s=720x576:r=25,format=yuv420p,trim=end_frame=$half" \
    -f lavfi -i "testsrc2=s=720x576:r=25,noise=alls=12:allf=t,format=yuv420p,trim=end_frame=$((frames - half))" \
    -filter_complex "[0:v][1:v]concat=n=2:v=1" "$work/source.y4m"
printf 'FFVideoSource("%s")\n' "$work/source.y4m" > "$work/source.avs"

seconds_of() { awk -v s="$1" -v e="$2" 'BEGIN { printf "%.2f", (e - s) / 1e9 }'; }

# ours NAME LINES...: encodes with these QV.ini lines; prints the seconds taken.
ours() {
    local name=$1
    shift
    { printf '%-18s%s\n' "*INFILE" "$work/source.avs" "*OUTFILE" "$work/$name.m2v"
      printf '%s\n' "$@"; } > "$work/prog/QV.ini"
    local start end
    start=$(date +%s%N)
    "$work/prog/QVenc_019.exe" 2> "$work/$name.log" < /dev/null
    end=$(date +%s%N)
    seconds_of "$start" "$end"
}
# theirs NAME ARGS...: ffmpeg with these arguments; prints the seconds taken.
theirs() {
    local name=$1
    shift
    local start end
    start=$(date +%s%N)
    "$@"
    end=$(date +%s%N)
    seconds_of "$start" "$end"
}
line() { printf '%-18s%s' "$1" "$2"; }

# The frame server indexes the file once; that is not part of an encode.
ours warmup "$(line '*PROFILE' fast)" "$(line '*FRAMES' '0 1')" > /dev/null

rate=(-b:v ${kbps}k -maxrate ${peak}k -bufsize $buffer)
# The speed pair runs three times, taking turns; the best time of each counts.
min() { awk -v a="$1" -v b="$2" 'BEGIN { print (b == "" || a < b) ? a : b }'; }
t_ff_fast=""
t_fast=""
for _ in 1 2 3; do
    t=$(theirs ff_fast ffmpeg -nostdin -v error -y -i "$work/source.y4m" -c:v mpeg2video \
        "${rate[@]}" -f mpeg2video "$work/ff_fast.m2v")
    t_ff_fast=$(min "$t" "$t_ff_fast")
    t=$(ours fast "$(line '*BITRATE' $kbps)" "$(line '*MAXBITRATE' $peak)" "$(line '*PROFILE' fast)")
    t_fast=$(min "$t" "$t_fast")
done
hq=(-c:v mpeg2video "${rate[@]}" -mbd rd -trellis 2 -cmp 2 -subcmp 2 -passlogfile "$work/ff2pass")
t_ff_best=$(theirs ff_best bash -c "ffmpeg -nostdin -v error -y -i '$work/source.y4m' ${hq[*]} -pass 1 -f null - &&
    ffmpeg -nostdin -v error -y -i '$work/source.y4m' ${hq[*]} -pass 2 -f mpeg2video '$work/ff_best.m2v'")
t_normal=$(ours normal "$(line '*BITRATE' $kbps)" "$(line '*MAXBITRATE' $peak)")
t_best=$(ours best "$(line '*BITRATE' $kbps)" "$(line '*MAXBITRATE' $peak)" "$(line '*PROFILE' best)")

# quality FILE: "PSNR SSIM" of the encode against the source.
quality() {
    local out
    out=$(ffmpeg -nostdin -hide_banner -i "$1" -i "$work/source.y4m" \
        -lavfi "[0:v]split[a][b];[1:v]split[c][d];[a][c]psnr;[b][d]ssim" -f null - 2>&1)
    local psnr ssim
    psnr=$(printf '%s\n' "$out" | sed -n 's/.*PSNR.* average:\([0-9.inf]*\).*/\1/p' | tail -1)
    ssim=$(printf '%s\n' "$out" | sed -n 's/.*SSIM.* All:\([0-9.]*\).*/\1/p' | tail -1)
    echo "$psnr $ssim"
}
size_of() { stat -c %s "$1"; }
target_bytes=$(awk -v k=$kbps -v f="$frames" 'BEGIN { printf "%d", k * 1000 / 8 * f / 25 }')

printf '%-34s %8s %10s %8s %8s %9s\n' encode seconds bytes PSNR SSIM "of target"
for name in ff_fast fast ff_best normal best; do
    read -r psnr ssim <<< "$(quality "$work/$name.m2v")"
    bytes=$(size_of "$work/$name.m2v")
    case $name in
        ff_fast) label="ffmpeg mpeg2video (defaults)"; t=$t_ff_fast ;;
        fast) label="QVenc *PROFILE fast"; t=$t_fast ;;
        ff_best) label="ffmpeg two-pass rd/trellis/satd"; t=$t_ff_best ;;
        normal) label="QVenc *PROFILE normal"; t=$t_normal ;;
        best) label="QVenc *PROFILE best"; t=$t_best ;;
    esac
    eval "psnr_$name=$psnr ssim_$name=$ssim bytes_$name=$bytes"
    printf '%-34s %8s %10s %8s %8s %8.2f%%\n' "$label" "$t" "$bytes" "$psnr" "$ssim" \
        "$(awk -v b="$bytes" -v t="$target_bytes" 'BEGIN { print 100 * b / t }')"
done
echo
awk -v a="$t_fast" -v b="$t_ff_fast" 'BEGIN { printf "speed: fast %s s against ffmpeg %s s: %s\n", a, b, (a <= b ? "as fast or faster" : "SLOWER") }'
awk -v a="$ssim_best" -v b="$ssim_ff_best" -v s="$bytes_best" -v t="$bytes_ff_best" 'BEGIN {
    printf "quality: best SSIM %s against %s at %.3f times the size: %s\n", a, b, s / t,
        (a >= b && s <= 1.03 * t ? "met" : "NOT MET") }'
for name in normal best; do
    eval "bytes=\$bytes_$name"
    awk -v n=$name -v b="$bytes" -v t="$target_bytes" 'BEGIN { d = 100 * (b - t) / t;
        printf "file length: %s %+.2f%% of bitrate x duration: %s\n", n, d, (d <= 2 && d >= -2 ? "within 2 %" : "OUTSIDE 2 %") }'
done
