#!/usr/bin/env bash
# Builds Apnora, plugs in the simulated data card (a umockdev testbed serving the card's
# "PC UI" tty) and changes all four settings with the real program's command line:
# prints the card's settings before and after and the AT conversation on its port.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}

APN=${APN:-demo.tavoli.jp}
USER_NAME=${USER_NAME:-hanako@tavoli}
PASSWORD=${PASSWORD:-sakura}
AUTH=${AUTH:-2}

echo "=== building"
cmake -S . -B "$BUILD" -G Ninja >/dev/null
cmake --build "$BUILD" --target apnora cardsim -j "$(nproc)"

echo
echo "=== apnora /APN=$APN /Username=$USER_NAME /Pwd=$PASSWORD /Auth=$AUTH"
echo "    against the simulated card (USB 1209:4b10, PC UI port on /dev/ttyUSB2)"
# The serial transport is the one this demo shows: report the platform version that
# selects it.
export APNORA_WINDOWS_VERSION=6.1
"$BUILD/tools/cardsim/cardsim" --show -- "$BUILD/apnora" \
  "/APN=$APN" "/Username=$USER_NAME" "/Pwd=$PASSWORD" "/Auth=$AUTH"
echo
echo "apnora printed nothing: in command-line mode that means success."
