#!/usr/bin/env bash
# Composes generated JPEGs (24 and 12 megapixels) onto 3840x2160 and 1920x1080 wallpapers with
# `quorvantile -file` under private X servers, and beside each run, interleaved: djpeg decoding
# the same file (the floor: every pixel is decoded once), vipsthumbnail making the same fit, and
# ImageMagick making the same fit into a BMP. Prints the medians, our ratios to each and our
# peak resident size, then a tray click's change from the click to the new root pixmap.
# Usage: bench/compose_vs_imagemagick.sh [build-dir] [runs]
# BEFORE=<another quorvantile executable> times it too, interleaved, as "before".
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/release}
runs=${2:-5}
exe=$build/quorvantile
[ -x "$exe" ] || { echo "build first: $exe is missing" >&2; exit 1; }
convert=/usr/bin/convert
[ -x "$convert" ] || convert=$(command -v convert || true)
for tool in "$convert" djpeg vipsthumbnail Xvfb /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing: ${tool:-convert} (scripts/setup.sh installs it)" >&2; exit 1; }
done

work=$(mktemp -d)
xservers=()
trap 'for p in "${xservers[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT
mkdir -p "$work"/{config,data,runtime}
chmod 700 "$work/runtime"

# Gradients under fine noise: about as costly to decode as photographs of these sizes.
"$convert" -size 6000x4000 gradient:'#3060c0'-'#f0c040' -swirl 60 -attenuate 0.4 +noise Gaussian -quality 92 "$work/24mp.jpg"
"$convert" -size 4240x2832 gradient:'#c03060'-'#40c0f0' -swirl 60 -attenuate 0.4 +noise Gaussian -quality 92 "$work/12mp.jpg"

# One X server per screen size: it picks a free display and names it once it listens. Run in this
# shell, not in a command substitution, so that the exit trap knows the server to end.
start_x() {
  local named=$work/display.$1
  Xvfb -displayfd 3 -screen 0 "$1"x24 -noreset -nolisten tcp 3>"$named" >/dev/null 2>&1 &
  xservers+=($!)
  for _ in $(seq 100); do [ -s "$named" ] && break; sleep 0.1; done
  [ -s "$named" ] || { echo "Xvfb did not start for $1" >&2; exit 1; }
  display=:$(head -n1 "$named")
}

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
ms() { date +%s%N; }
# Runs a command, appends its wall time in ms to the named array and its peak resident KiB to rss.
timed() {
  local -n into=$1; shift
  local t0; t0=$(ms)
  /usr/bin/time -f %M -o "$work/rss" "$@" >/dev/null 2>&1
  into+=($(( ($(ms) - t0) / 1000000 )))
  rss+=($(cat "$work/rss"))
}

echo "median of $runs interleaved runs each; ratios are ours / theirs"
for screen in 3840x2160 1920x1080; do
  start_x "$screen"
  for picture in 24mp 12mp; do
    in=$work/$picture.jpg
    ours=(); djpeg_t=(); vips_t=(); magick_t=(); ours_rss=(); before=(); before_rss=()
    for _ in $(seq "$runs"); do
      rss=()
      timed ours env DISPLAY="$display" QT_QPA_PLATFORM=xcb XDG_CURRENT_DESKTOP= XDG_CONFIG_HOME="$work/config" \
          XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/runtime" "$exe" -file "$in" -c
      ours_rss+=("${rss[0]}")
      if [ -n "${BEFORE:-}" ]; then
        rss=()
        timed before env DISPLAY="$display" QT_QPA_PLATFORM=xcb XDG_CURRENT_DESKTOP= XDG_CONFIG_HOME="$work/config" \
            XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/runtime" "$BEFORE" -file "$in" -c
        before_rss+=("${rss[0]}")
      fi
      timed djpeg_t djpeg -outfile /dev/null "$in"
      timed vips_t vipsthumbnail "$in" -s "$screen" -o "$work/vips.ppm"
      timed magick_t "$convert" "$in" -resize "$screen" -background black -gravity center -extent "$screen" \
          BMP3:"$work/magick.bmp"
    done
    a=$(printf '%s\n' "${ours[@]}" | median)
    d=$(printf '%s\n' "${djpeg_t[@]}" | median)
    v=$(printf '%s\n' "${vips_t[@]}" | median)
    m=$(printf '%s\n' "${magick_t[@]}" | median)
    r=$(printf '%s\n' "${ours_rss[@]}" | median)
    awk -v s="$screen" -v p="$picture" -v a="$a" -v d="$d" -v v="$v" -v m="$m" -v r="$r" 'BEGIN {
      printf "%s onto %s: ours %d ms, djpeg %d ms, vipsthumbnail %d ms, ImageMagick %d ms\n", p, s, a, d, v, m
      printf "  ratios: djpeg %.2f (goal <= 1.25), vipsthumbnail %.2f (goal <= 0.80), ImageMagick %.2f; our peak RSS %.0f MiB (goal <= 128)\n",
             a / d, a / v, a / m, r / 1024 }'
    if [ -n "${BEFORE:-}" ]; then
      b=$(printf '%s\n' "${before[@]}" | median)
      br=$(printf '%s\n' "${before_rss[@]}" | median)
      awk -v a="$a" -v b="$b" -v br="$br" 'BEGIN {
        printf "  before: %d ms (now %.2f of it), peak RSS %.0f MiB\n", b, a / b, br / 1024 }'
    fi
  done
  # A tray click's change under the same server: click to new root pixmap, beside djpeg.
  env DISPLAY="$display" QT_QPA_PLATFORM=xcb XDG_CURRENT_DESKTOP= XDG_RUNTIME_DIR="$work/runtime" \
      "$build/bench/quorvantile_bench" --benchmark_filter=TrayClick 2>/dev/null | grep TrayClick | sed "s/^/$screen: /" || true
done
