#!/usr/bin/env bash
# Installs the Debian packages Quorvantile needs (only those missing).
#   setup.sh        building, running, the tests and the benchmarks
#   setup.sh --run  building and running only
set -euo pipefail
# Building and running: the compiler, Qt (with its Wayland platform, so that a Wayland session
# gets the editor's docked tools), libjpeg, X (with RandR) and a font. The desktop's own tools (gsettings,
# xfconf-query, pcmanfm) come with the desktop.
run_packages=(cmake ninja-build g++ qt6-base-dev qt6-wayland libjpeg62-turbo-dev libx11-dev libxext-dev
              libxrandr-dev fonts-dejavu-core)
# The tests: GoogleTest, private X servers with a tray host, a window manager and a mouse, the
# real gsettings with its desktop schemas, a private D-Bus, real desktop components (the tools
# that index the applications among them), the reference decoders the picture and GIF tests
# compare with, and clang for the fuzz targets.
test_packages=(libgtest-dev libgmock-dev xvfb xauth x11-utils fonts-dejavu-extra python3 trayer openbox xdotool
               libglib2.0-bin desktop-file-utils gsettings-desktop-schemas dconf-gsettings-backend dbus-daemon
               # The shared MIME database whose names and parents GLib files types under, and its compiler.
               shared-mime-info
               # gvfs: gio reads the Trash through it, as file managers do, to put a picture back.
               gvfs
               pcmanfm-qt pcmanfm xfdesktop4 xfwm4 caja
               # A third window manager beside openbox and xfwm4, under which the editor's tools stay above it.
               icewm
               # KDE's window manager, which frames a window only once it is shown: the editor's tools placed by it.
               kwin-x11
               # GNOME's and Cinnamon's window managers (muffin reads the settings daemon's schemas), which
               # open an ordinary new window where they like: Help must be the settings' own window.
               mutter muffin cinnamon-settings-daemon
               # A tiling Wayland compositor, headless, where the icon's menu must float.
               sway
               # Real file managers whose right-click menus show the "Set as wallpaper" entry, Caja's with
               # its actions extension, and the accessibility bus through which the tests choose it.
               nemo thunar caja-actions at-spi2-core
               # PCManFM reads the file-manager actions through libfm's modules, and shows its menus to
               # the accessibility bus through the GTK 2 bridge.
               libfm-modules libatk-adaptor
               libjpeg-turbo-progs imagemagick libgif-dev libvips-tools
               clang libclang-rt-14-dev
               # The benchmarks and their named peers; pkg-config finds pixman.
               libbenchmark-dev pkg-config libpixman-1-dev)
packages=("${run_packages[@]}")
[ "${1:-}" = "--run" ] || packages+=("${test_packages[@]}")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi
