#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, ASan, UBSan) and runs them side by side.
#   fuzz.sh [seconds per target, default 60] [target ...]   (targets: the names in fuzz/*.seeds.py)
# The corpora grow in build/fuzz/corpus/<target> from run to run; a finding is written to
# build/fuzz/findings/<target>/ and ends the run with a failure.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
dir=${QUORV_FUZZ_BUILD:-$here/build/fuzz}
CC=clang CXX=clang++ cmake -S "$here" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUORV_FUZZ=ON -DQUORV_TESTS=OFF -DQUORV_BENCH=OFF >/dev/null
cmake --build "$dir" --target fuzz_all --parallel "${QUORV_JOBS:-$(nproc)}"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for s in "$here"/fuzz/*.seeds.py; do
    targets+=("$(basename "$s" .seeds.py)")
  done
fi

pids=()
for t in "${targets[@]}"; do
  mkdir -p "$dir/corpus/$t" "$dir/seeds/$t" "$dir/findings/$t" "$dir/logs"
  python3 "$here/fuzz/$t.seeds.py" "$dir/seeds/$t"
  dirs=("$dir/corpus/$t" "$dir/seeds/$t")
  [ -d "$here/fuzz/regressions/$t" ] && dirs+=("$here/fuzz/regressions/$t")
  QT_QPA_PLATFORM=offscreen LSAN_OPTIONS=suppressions=$here/tests/support/lsan.supp "$dir/fuzz/fuzz_$t" "${dirs[@]}" -max_total_time="$seconds" -timeout=120 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$dir/findings/$t/" \
    >"$dir/logs/$t.log" 2>&1 &
  pids+=($!)
done

failed=0
passed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/logs/$t.log" | tail -1)
    echo "fuzz $t: ${runs:-?} executions in ${seconds} s, no finding"
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "fuzz $t: FINDING (log $dir/logs/$t.log, input in $dir/findings/$t/)"
    tail -n 40 "$dir/logs/$t.log"
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
