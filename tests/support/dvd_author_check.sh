#!/bin/bash
# Authors a DVD folder from an MPEG-2 video elementary stream and checks that the chapters land
# on the frames asked for.
#
#   dvd_author_check.sh STREAM.m2v OUTDIR [FRAME...]
#
# FRAME: chapter frames, display frame numbers counted from 0 at the stream's first frame (a
# chapter at frame 0 is always there). Steps, each of which must succeed:
#   1. mplex -f 8 (DVD) multiplexes the stream into OUTDIR/movie.mpg without a buffer under-run;
#   2. each chapter frame's display time is read from what ffprobe decodes (so soft pulldown's
#      repeated fields are counted), and dvdauthor authors OUTDIR/dvd/VIDEO_TS from
#      OUTDIR/dvd.xml with the chapters given as those times;
#   3. dvdauthor puts a chapter at the start of the video unit that holds each time, so every
#      chapter it reports must be at the time asked for: a chapter frame that does not start a
#      GOP is reported earlier or later.
# Exit status: 0 all chapters in place, 1 a check failed, 2 wrong use or unreadable stream,
# 77 a tool is missing (mplex, dvdauthor, ffprobe).
set -u

say() { printf '%s\n' "$*"; }
fail() { say "FAILED: $*"; exit 1; }

if [ $# -lt 2 ]; then
    say "usage: $0 STREAM.m2v OUTDIR [FRAME...]" >&2
    exit 2
fi
stream=$1
out=$2
shift 2

for tool in mplex dvdauthor ffprobe; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        say "SKIPPED: $tool is not installed"
        exit 77
    fi
done
if [ ! -r "$stream" ] || [ -d "$stream" ]; then
    say "cannot read the stream '$stream'" >&2
    exit 2
fi
for frame in "$@"; do
    case $frame in
        ''|*[!0-9]*) say "not a frame number: '$frame'" >&2; exit 2 ;;
    esac
done
mkdir -p "$out" || exit 2

# The display time of every frame, relative to the first, in display order.
times=$(ffprobe -v error -select_streams v:0 -show_entries frame=best_effort_timestamp_time \
            -of csv=p=0 "$stream" | awk -F, '$1 != "" { print $1 }')
frames=$(printf '%s\n' "$times" | grep -c .)
if [ "$frames" -eq 0 ]; then
    say "ffprobe decodes no frame from '$stream'" >&2
    exit 2
fi
rate=$(ffprobe -v error -select_streams v:0 -show_entries stream=avg_frame_rate \
           -of default=nw=1:nk=1 "$stream")
case $rate in
    25/1) format=pal ;;
    *) format=ntsc ;;
esac
say "stream: $stream, $frames frames at $rate frames per second, $format"

# 1. The DVD multiplex.
if ! mplex -v 1 -f 8 -o "$out/movie.mpg" "$stream" >"$out/mplex.log" 2>&1; then
    fail "mplex -f 8 did not multiplex the stream (see $out/mplex.log)"
fi
grep -q "MUX STATUS: no under-runs detected" "$out/mplex.log" ||
    fail "mplex -f 8 reports a buffer under-run (see $out/mplex.log)"
say "mplex -f 8: no under-runs"

# 2. Chapters as times, the first at 0.
chapter_frames=$(printf '%s\n' 0 "$@" | sort -n -u)
chapter_times=$(printf '%s\n' "$times" | awk -v list="$(echo $chapter_frames)" -v frames="$frames" '
    NR == 1 { first = $1 }
    { t[NR - 1] = $1 - first }
    END {
        n = split(list, want, " ")
        for (i = 1; i <= n; ++i) {
            if (want[i] + 0 >= frames) { print "beyond " want[i]; exit }
            printf "%.3f\n", t[want[i]]
        }
    }')
case $chapter_times in
    *beyond*) say "chapter frame ${chapter_times##*beyond } is beyond the last frame $((frames - 1))" >&2
              exit 2 ;;
esac
dvd_times=$(printf '%s\n' "$chapter_times" | awk '{
    s = $1; h = int(s / 3600); s -= h * 3600; m = int(s / 60); s -= m * 60
    printf "%s%d:%02d:%06.3f", (NR > 1 ? "," : ""), h, m, s }')

rm -rf "$out/dvd"
cat >"$out/dvd.xml" <<EOF
<dvdauthor dest="$out/dvd">
  <vmgm/>
  <titleset>
    <titles>
      <video format="$format"/>
      <pgc>
        <vob file="$out/movie.mpg" chapters="$dvd_times"/>
      </pgc>
    </titles>
  </titleset>
</dvdauthor>
EOF
# The menu domain, which is left empty, takes its video format from the environment.
if ! VIDEO_FORMAT=${format^^} dvdauthor -x "$out/dvd.xml" >"$out/dvdauthor.log" 2>&1; then
    fail "dvdauthor did not author the DVD folder (see $out/dvdauthor.log)"
fi
[ -f "$out/dvd/VIDEO_TS/VTS_01_0.IFO" ] || fail "dvdauthor wrote no title set (see $out/dvdauthor.log)"

# 3. Where dvdauthor put the chapters.
placed=$(sed -n 's/^CHAPTERS: VTS\[1\/1\] *//p' "$out/dvdauthor.log")
report=$(paste -d ' ' <(printf '%s\n' $chapter_frames) <(printf '%s\n' "$chapter_times") \
             <(printf '%s\n' "$placed") | awk '
    NF != 3 { bad = 1; print "chapter frame " $1 ": dvdauthor reports no chapter for it"; next }
    {
        off = $3 - $2; if (off < 0) off = -off
        # Half a field of 30 frames per second: neighbouring frames are further apart.
        ok = off < 0.008
        if (!ok) bad = 1
        printf "chapter frame %s at %s s: placed at %s s%s\n", $1, $2, $3, ok ? "" : "  <-- not at its frame"
    }
    END { exit bad }')
status=$?
say "$report"
extra=$(($(printf '%s\n' "$placed" | grep -c .) - $(printf '%s\n' $chapter_frames | grep -c .)))
[ "$extra" -eq 0 ] || fail "dvdauthor reports $extra chapters more than asked for"
[ "$status" -eq 0 ] || fail "a chapter is not at its frame (see $out/dvdauthor.log)"
say "OK: $(printf '%s\n' $chapter_frames | grep -c .) chapters at their frames in $out/dvd"
