#!/usr/bin/env bash
# One entry for people and CI.
#   scripts/qv.sh run            install what is needed, build (Release) and start QVgui
#   scripts/qv.sh test [PRESET...]  install what is needed, build and run the tests of each
#                                preset: release and asan (AddressSanitizer with leak detection,
#                                UndefinedBehaviorSanitizer) run every test, tsan
#                                (ThreadSanitizer) the tests of threaded code; without PRESET
#                                release and asan
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"
jobs=$(nproc 2>/dev/null || echo 2)

werror=()
[ "${QV_WERROR:-OFF}" = "ON" ] && werror=(-DQV_WERROR=ON)

build() {
    cmake --preset "$1" "${werror[@]}" >/dev/null
    cmake --build --preset "$1" -j "$jobs"
}

cmd=${1:-}
case "$cmd" in
run)
    # A demo never powers the machine off, whatever its settings say.
    export QV_NO_POWER_OFF=1
    bash scripts/install-deps.sh
    build release
    exec bash scripts/demo.sh build/release
    ;;
test)
    # Nor does a test run.
    export QV_NO_POWER_OFF=1
    bash scripts/install-deps.sh
    shift
    presets=("$@")
    [ ${#presets[@]} -eq 0 ] && presets=(release asan)
    status=0
    for p in "${presets[@]}"; do
        echo "== build $p"
        build "$p"
        echo "== test $p"
        ctest --preset "$p" -j "$jobs" --timeout 600 || status=1
    done
    exit $status
    ;;
*)
    echo "usage: scripts/qv.sh run | test [release|asan|tsan ...]" >&2
    exit 2
    ;;
esac
