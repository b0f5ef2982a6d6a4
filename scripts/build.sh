#!/usr/bin/env bash
# Configures and builds one variant: build.sh <build-dir> [extra cmake args...]
# QUORV_JOBS caps the parallel jobs (default: every core).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dir=$1; shift
cmake -S "$here" -B "$dir" -G Ninja "$@" >/dev/null
cmake --build "$dir" --parallel "${QUORV_JOBS:-$(nproc)}"
