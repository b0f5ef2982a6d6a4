#!/usr/bin/env bash
# Builds the sample-picture renderer and writes samples/ and space/ in the source tree.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
g++ -std=c++20 -O2 -Wall -Wextra -fPIC "$here/tools/MakeSamples.cpp" -o "$out/MakeSamples" \
    $(pkg-config --cflags --libs Qt6Gui)
QT_QPA_PLATFORM=offscreen "$out/MakeSamples" "$here"
