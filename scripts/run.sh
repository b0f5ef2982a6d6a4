#!/usr/bin/env bash
# Sets up, builds and starts Quorvantile.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh"
"$here/scripts/build.sh" "$here/build/release" -DCMAKE_BUILD_TYPE=Release -DQUORV_TESTS=OFF -DQUORV_BENCH=OFF
exec "$here/build/release/quorvantile" "$@"
