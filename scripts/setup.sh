#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build and test Apnora.
set -euo pipefail
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends \
  build-essential cmake ninja-build pkg-config git ccache \
  libgtest-dev libgmock-dev libbenchmark-dev \
  libudev-dev libsystemd-dev libumockdev-dev umockdev libmbim-glib-dev libmbim-proxy \
  clang libclang-rt-14-dev util-linux procps python3 python3-jsonschema \
  libwxgtk3.2-dev libfontconfig-dev xvfb xauth openbox xdotool fonts-ipafont-gothic libxtst-dev libx11-dev libpng-dev \
  dbus-daemon dpkg-dev file groff-base lintian \
  modemmanager polkitd systemd
