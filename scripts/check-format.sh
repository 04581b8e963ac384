#!/usr/bin/env bash
# Checks that the C and C++ lines changed since a base commit follow .clang-format. Only the
# changed lines are checked, so a change never has to reformat the code around it.
#   scripts/check-format.sh [BASE]
# BASE defaults to $QV_FORMAT_BASE, else the merge base with the branch main (on a commit main
# does not hold), else the previous commit. The working tree counts, committed or not. Prints the
# differences and fails when there are any; `git clang-format BASE` fixes them.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v git-clang-format >/dev/null; then
    echo "check-format: git-clang-format not found (package clang-format)" >&2
    exit 2
fi

base=${1:-${QV_FORMAT_BASE:-}}
if [ -z "$base" ]; then
    # On main itself (or a checkout of it) the merge base is HEAD: the previous commit it is.
    if git rev-parse -q --verify main >/dev/null &&
        [ "$(git merge-base HEAD main)" != "$(git rev-parse HEAD)" ]; then
        base=$(git merge-base HEAD main)
    elif git rev-parse -q --verify HEAD~1 >/dev/null; then
        base=HEAD~1
    else
        echo "check-format: no earlier commit to compare with; nothing to check"
        exit 0
    fi
fi
base=$(git rev-parse --verify "$base^{commit}")

# git clang-format prints a diff of what it would change (and exits with 0 either way).
out=$(git clang-format --diff --extensions c,h,cpp "$base" -- 2>&1)
if grep -q '^diff ' <<<"$out"; then
    echo "$out"
    echo "check-format: lines changed since ${base:0:12} differ from .clang-format" \
         "(fix them with: git clang-format ${base:0:12})" >&2
    exit 1
fi
echo "check-format: the lines changed since ${base:0:12} follow .clang-format"
