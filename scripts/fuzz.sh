#!/usr/bin/env bash
# A fuzz campaign in one command: builds every fuzz entry point with clang, libFuzzer and the
# address and undefined-behaviour sanitizers (build/fuzz, QV_FUZZ=ON), then runs each for the
# given time, one after another.
#   scripts/fuzz.sh [SECONDS] [NAME...]   SECONDS per entry point (default 60); NAMEs pick
#                                         entry points (default: all, see build/fuzz/fuzzers.txt)
# New inputs go to build/fuzz/corpora/NAME (the seed corpora in fuzz/ stay as they are); a crash,
# leak, time-out or out-of-memory input is kept as build/fuzz/findings/NAME/crash-... and the
# script exits with 1. Extra libFuzzer options can be given in QV_FUZZ_OPTIONS.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"
seconds=${1:-60}
[ $# -gt 0 ] && shift
case "$seconds" in ''|*[!0-9]*) echo "usage: scripts/fuzz.sh [SECONDS] [NAME...]" >&2; exit 2 ;; esac

build=build/fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQV_FUZZ=ON -DQV_BUILD_GUI=OFF -DQV_BUILD_BENCH=OFF >/dev/null

mapfile -t entries < "$build/fuzzers.txt"
selected=()
for entry in "${entries[@]}"; do
    name=${entry%% *}
    if [ $# -eq 0 ]; then
        selected+=("$entry")
    else
        for want in "$@"; do [ "$want" = "$name" ] && selected+=("$entry"); done
    fi
done
[ ${#selected[@]} -gt 0 ] || { echo "no such fuzz entry point: $*" >&2; exit 2; }

cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target "${selected[@]%% *}"

# The entry points' scratch files go to memory where there is a memory file system: saving
# syncs to disk, which would slow every run.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi

status=0
for entry in "${selected[@]}"; do
    name=${entry%% *}
    seeds=${entry#* }
    corpus=$build/corpora/$name
    findings=$build/findings/$name
    mkdir -p "$corpus" "$findings"
    echo "== $name: ${seconds} s"
    # shellcheck disable=SC2086
    if ! (cd "$build" && ASAN_OPTIONS=detect_leaks=1 "./$(find . -name "$name" -type f -perm -u+x -print -quit)" \
            -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -print_final_stats=1 \
            -artifact_prefix="$top/$findings/" ${QV_FUZZ_OPTIONS:-} "$top/$corpus" "$seeds"); then
        echo "== $name: FINDING, see $findings" >&2
        status=1
    fi
done
exit $status
