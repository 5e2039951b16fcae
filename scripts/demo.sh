#!/usr/bin/env bash
# Builds Apnora, plugs in the simulated data card (a umockdev testbed serving the card's
# "PC UI" tty) and opens the Japanese dialog on it where a display is available; without one
# (or with DEMO_COMMAND_LINE=1) it changes all four settings with the real program's command
# line. Prints the card's settings before and after and the AT conversation on its port.
# DEMO_MBIM=1 presents an MBIM card instead (the AT commands inside its vendor device service)
# and lets the program choose the transport by itself.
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

CARD=()
export APNORA_WINDOWS_VERSION=6.1
if [ -n "${DEMO_MBIM:-}" ]; then
  CARD=(--mbim)
  unset APNORA_WINDOWS_VERSION
fi
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${DEMO_COMMAND_LINE:-}" ]; then
  echo
  echo "=== apnora (the dialog) against the simulated card: close the window to end"
  NO_AT_BRIDGE=1 "$BUILD/tools/cardsim/cardsim" "${CARD[@]}" --show --timeout-ms 3600000 -- "$BUILD/apnora"
  exit 0
fi

echo
echo "=== apnora /APN=$APN /Username=$USER_NAME /Pwd=$PASSWORD /Auth=$AUTH"
if [ -n "${DEMO_MBIM:-}" ]; then
  echo "    against the simulated MBIM card (USB 1209:4b10, control node /dev/cdc-wdm0)"
else
  echo "    against the simulated card (USB 1209:4b10, PC UI port on /dev/ttyUSB2)"
  # The serial transport is the one this demo shows: report the platform version that
  # selects it.
  export APNORA_WINDOWS_VERSION=6.1
fi
"$BUILD/tools/cardsim/cardsim" "${CARD[@]}" --show -- "$BUILD/apnora" \
  "/APN=$APN" "/Username=$USER_NAME" "/Pwd=$PASSWORD" "/Auth=$AUTH"
echo
echo "apnora printed nothing: in command-line mode that means success."
