#!/usr/bin/env bash
# Checks the include rules that keep the layers apart:
# - a companion names no folder of the program (it shares interfaces/ and links the program's
#   libraries through their own include roots);
# - only gui/, the encoder program's window side and their tests include Qt.
set -euo pipefail
cd "$(dirname "$0")/.."
status=0

program_folders='app|gui|model|settings|sources|preview|matrix|platform'
if git grep -nE "#include [<\"]($program_folders)/" -- companions; then
    echo "check-layers: a companion includes a folder of the program (above)" >&2
    status=1
fi

if git grep -nE '#include <Q[A-Za-z]|#include <Qt' -- '*.c' '*.cpp' '*.h' ':!gui' ':!tests/gui' \
        ':!tests/encoder/encoder_window_test.cpp' ':!companions/encoder/encoder_window.*' \
        ':!companions/encoder/encoder_main.cpp' ':!companions/encoder/power_off_logind.*'; then
    echo "check-layers: Qt is included outside gui/ and the encoder's window (above)" >&2
    status=1
fi

[ $status -eq 0 ] && echo "check-layers: companions stand apart; Qt stays in gui/ and the encoder's window"
exit $status
