#!/usr/bin/env bash
# Sets up and runs every test: an optimised build, then one with AddressSanitizer and UBSan.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh"
jobs=$(nproc)
"$here/scripts/build.sh" "$here/build/release" -DCMAKE_BUILD_TYPE=Release
(cd "$here/build/release" && ctest --output-on-failure -j "$jobs")
"$here/scripts/build.sh" "$here/build/asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORV_SANITIZE=ON
(cd "$here/build/asan" && ctest --output-on-failure -j "$jobs")
