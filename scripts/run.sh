#!/usr/bin/env bash
# Sets up, builds and starts Quorvantile: only what running needs, in a build folder of its own
# (the tests' folders keep their options, so switching between them rebuilds nothing).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh" --run
"$here/scripts/build.sh" "$here/build/run" -DCMAKE_BUILD_TYPE=Release -DQUORV_TESTS=OFF -DQUORV_BENCH=OFF
exec "$here/build/run/quorvantile" "$@"
