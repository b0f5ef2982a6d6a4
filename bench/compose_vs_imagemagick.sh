#!/usr/bin/env bash
# Composes a generated 24-megapixel JPEG onto a 3840x2160 wallpaper with `quorvantile -file`
# under a private X server, and has ImageMagick do the same fit into a BMP; prints both
# medians and their ratio. Usage: bench/compose_vs_imagemagick.sh [build-dir] [runs]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/release}
runs=${2:-7}
exe=$build/quorvantile
[ -x "$exe" ] || { echo "build first: $exe is missing" >&2; exit 1; }
command -v convert >/dev/null || { echo "ImageMagick (convert) is missing" >&2; exit 1; }
command -v Xvfb >/dev/null || { echo "Xvfb is missing" >&2; exit 1; }

work=$(mktemp -d)
trap 'kill $xvfb 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work"/{config,data,runtime}
chmod 700 "$work/runtime"

convert -size 6000x4000 gradient:'#3060c0'-'#f0c040' -swirl 60 -quality 92 "$work/in.jpg"

display=:$((200 + RANDOM % 300))
Xvfb "$display" -screen 0 3840x2160x24 -noreset -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
ms() { date +%s%N; }

ours=()
for _ in $(seq "$runs"); do
  t0=$(ms)
  env DISPLAY="$display" QT_QPA_PLATFORM=xcb XDG_CURRENT_DESKTOP= XDG_CONFIG_HOME="$work/config" \
      XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/runtime" "$exe" -file "$work/in.jpg" -c
  ours+=($(( ($(ms) - t0) / 1000000 )))
done
theirs=()
for _ in $(seq "$runs"); do
  t0=$(ms)
  convert "$work/in.jpg" -resize 3840x2160 -background black -gravity center -extent 3840x2160 BMP3:"$work/out.bmp"
  theirs+=($(( ($(ms) - t0) / 1000000 )))
done
a=$(printf '%s\n' "${ours[@]}" | median)
b=$(printf '%s\n' "${theirs[@]}" | median)
echo "quorvantile -file: median ${a} ms over $runs runs (decode, fit, save, set the root window)"
echo "ImageMagick fit:   median ${b} ms over $runs runs"
awk -v a="$a" -v b="$b" 'BEGIN { printf "ratio: %.2f (goal: at most 0.50)\n", a / b }'
