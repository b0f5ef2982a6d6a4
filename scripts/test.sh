#!/usr/bin/env bash
# Sets up and runs every test: an optimised build, then one with AddressSanitizer and UBSan.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh"
jobs=${QUORV_JOBS:-$(nproc)}
"$here/scripts/build.sh" "$here/build/release" -DCMAKE_BUILD_TYPE=Release
(cd "$here/build/release" && ctest --output-on-failure -j "$jobs")
"$here/scripts/build.sh" "$here/build/asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORV_SANITIZE=ON
(cd "$here/build/asan" && ctest --output-on-failure -j "$jobs")
# The tree's position-cache worker under ThreadSanitizer: the tree's Qt-free core and its tests alone.
cmake -S "$here" -B "$here/build/tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORV_TSAN=ON -DQUORV_BENCH=OFF >/dev/null
cmake --build "$here/build/tsan" --target test_treecore test_tree test_graphics test_gif test_platform test_app --parallel "$jobs"
TSAN_OPTIONS=halt_on_error=1 "$here/build/tsan/tests/test_treecore"
# The widget's node writes while the worker walks (cut and copy marks, pasting, the stream
# reader), alone: the widget tests that paint start Qt's own pooled image threads, whose
# uninstrumented hand-over the sanitizer reports as races of their allocations.
TSAN_OPTIONS=halt_on_error=1 QT_QPA_PLATFORM=offscreen "$here/build/tsan/tests/test_tree" --gtest_filter='TreeThreads.*'
# The worker pool, the threaded resampler and the stretch fed while a JPEG decodes; alone, since a
# child process started earlier in the same run confuses the sanitizer's view of the pool's locks.
TSAN_OPTIONS=halt_on_error=1 QT_QPA_PLATFORM=offscreen "$here/build/tsan/tests/test_graphics" \
  --gtest_filter='WorkerPool*:Bitmap32.ResetAlpha*:KernelResampler*:*KernelExact*:*StreamedStretch*:BandedStretch*:JpegRead.Streamed*:JpegRead.Damaged*'
# The GIF animation painters: their threads, the GUI-thread mailbox and the stops (alone, likewise).
TSAN_OPTIONS=halt_on_error=1 QT_QPA_PLATFORM=offscreen "$here/build/tsan/tests/test_gif" \
  --gtest_filter='GifPainterThreaded*:GifPainter.LoopTable:GifPainter.DisposalGrids:GifPainter/HandlerFreesTheImage.Threaded/*'
# The folder events' hand-over and the threaded composition, each case in a process of its own.
# Not yet the monitor threads (DiscMonitor, ThemeMonitor) nor the cross-thread call: with Qt's
# uninstrumented lock and wait internals the sanitizer reports double locks and races there.
(cd "$here/build/tsan" && ctest --output-on-failure -j "$jobs" \
  -R '(^|/)(FolderNotification|EventSignal|FolderChangeTable|ComposeThreads)\.')
"$here/scripts/fuzz.sh" 60
