#!/usr/bin/env bash
# The whole scene-change scan from the command line (`qvini scan` of a version-10 index project,
# index cached) beside ffmpeg on the same file, side by side in one run, median wall time of RUNS
# runs each, interleaved so that a busy machine slows every command alike:
#   qvini scan, one thread (QV_THREADS=1) and one per core (the default)
#   ffmpeg -i CLIP -f null -            decoding only, one thread and the default threads
#   ffmpeg -i CLIP -vf scdet -f null -  ffmpeg's own scene detection, default threads
# for a PAL clip (1500 frames of 720x576 at 25 fps, a dozen hard cuts and a crossfade), the same
# clip in a DVD program stream (VOB), and a 1080p clip; then the peak memory of the 1080p scan.
# The chapters of the one-thread and the threaded scans must be the same. Run it on an otherwise
# idle machine: while other work holds the cores, threads gain nothing on either side.
#   scan_threads_bench.sh PROGRAM_DIR [RUNS]
set -euo pipefail
program_dir=$(cd "$1" && pwd)
runs=${2:-5}
qvini="$program_dir/qvini"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CACHE_HOME="$work/cache"
cores=$(nproc)

# clip NAME SIZE FRAMES FORMAT RATE MAXRATE BUFSIZE: NAME.FORMAT in $work, its project and
# settings file; shots of different test sources joined by
# hard cuts, with a one-second crossfade between the sixth and the seventh.
clip() {
    local name=$1 size=$2 frames=$3 format=$4
    local sources=(testsrc2 smptebars mandelbrot testsrc rgbtestsrc "cellauto=rule=110:seed=1"
                   "life=mold=10:ratio=0.3:seed=1:death_color=#C83232" smptehdbars "mandelbrot=start_scale=1"
                   testsrc2 "cellauto=rule=30:seed=2" smptebars testsrc)
    local shots=${#sources[@]} length=$((frames / ${#sources[@]} + 2)) inputs=() graph=""
    for i in "${!sources[@]}"; do
        local source=${sources[$i]} separator="="
        [[ $source == *=* ]] && separator=":"
        inputs+=(-f lavfi -i "$source${separator}size=$size:rate=25")
        graph+="[$i]trim=end_frame=$length,setpts=PTS-STARTPTS,format=yuv420p[s$i];"
    done
    graph+="[s5][s6]xfade=transition=fade:duration=1:offset=$(awk -v l=$length 'BEGIN{print (l-25)/25}')[x];"
    local joined=""
    for i in $(seq 0 $((shots - 1))); do
        case $i in 5) joined+="[x]" ;; 6) ;; *) joined+="[s$i]" ;; esac
    done
    graph+="${joined}concat=n=$((shots - 1)):v=1[v]"
    ffmpeg -nostdin -v error -y "${inputs[@]}" -filter_complex "$graph" -map "[v]" \
        -frames:v "$frames" -c:v mpeg2video -g 15 -bf 2 -b:v "$5" -maxrate "$6" -bufsize "$7" \
        -f "$format" "$work/$name.$format" 2>"$work/$name.log" ||
        { cat "$work/$name.log" >&2; return 1; }  # (rate control and muxer remarks are noise)
    printf 'QVBenchIndexProject10\n1\n%s\n' "$work/$name.$format" > "$work/$name.d2v"
    printf '%-18s%s\n' "*INFILE" "$work/$name.d2v" > "$work/$name.ini"
}

# Wall seconds of one run of a command.
wall() {
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s%N)
    awk -v ns=$((end - start)) 'BEGIN { printf "%.3f\n", ns / 1e9 }'
}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

measure_clip() {
    local name=$1 file=$2
    local labels=("qvini scan, 1 thread" "qvini scan, $cores threads" "ffmpeg decode, 1 thread"
                  "ffmpeg decode, default threads" "ffmpeg scdet, default threads")
    local commands=("env QV_THREADS=1 $qvini scan $work/$name.ini"
                    "$qvini scan $work/$name.ini"
                    "ffmpeg -nostdin -v error -threads 1 -i $file -f null -"
                    "ffmpeg -nostdin -v error -i $file -f null -"
                    "ffmpeg -nostdin -v error -i $file -vf scdet -f null -")
    # Warm the index cache (and the copy of a program stream's video) and the file cache.
    QV_THREADS=1 "$qvini" scan "$work/$name.ini" 2>/dev/null | grep -v '^ ' > "$work/$name.one"
    "$qvini" scan "$work/$name.ini" 2>/dev/null | grep -v '^ ' > "$work/$name.all"
    local chapters
    chapters=$(wc -l < "$work/$name.one")
    if cmp -s "$work/$name.one" "$work/$name.all"; then
        echo "$name: $chapters chapters, the same with 1 and $cores threads"
    else
        echo "$name: CHAPTERS DIFFER between 1 and $cores threads"
    fi
    local -a times
    for i in "${!commands[@]}"; do : > "$work/times.$i"; done
    for _ in $(seq "$runs"); do
        for i in "${!commands[@]}"; do
            # shellcheck disable=SC2086
            wall ${commands[$i]} >> "$work/times.$i"
        done
    done
    for i in "${!commands[@]}"; do times[$i]=$(median < "$work/times.$i"); done
    for i in "${!commands[@]}"; do printf '  %-34s %6.3f s\n' "${labels[$i]}" "${times[$i]}"; done
    awk -v s="${times[1]}" -v s1="${times[0]}" -v d="${times[3]}" -v c="${times[4]}" 'BEGIN {
        printf "  threads gain %.2fx; scan vs ffmpeg decode %.2fx (target >= 1.00), vs scdet %.2fx (target >= 1.30): %s\n",
            s1 / s, d / s, c / s, (d / s >= 1 && c / s >= 1.3) ? "met" : "NOT MET" }'
}

echo "making the clips..."
clip pal 720x576 1500 mpeg2video 6M 9M 1835k
clip pal_vob 720x576 1500 vob 6M 9M 1835k
clip hd 1920x1080 500 mpeg2video 20M 40M 9781k

echo "median of $runs runs each, $cores cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
measure_clip pal "$work/pal.mpeg2video"
measure_clip pal_vob "$work/pal_vob.vob"
measure_clip hd "$work/hd.mpeg2video"
for threads in 1 "$cores"; do
    rss=$(QV_THREADS=$threads /usr/bin/time -f '%M' -o "$work/rss" "$qvini" scan "$work/hd.ini" >/dev/null 2>&1; cat "$work/rss")
    echo "peak RSS of the 1080p scan, $threads thread(s): $((rss / 1024)) MiB"
done
