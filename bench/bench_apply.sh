#!/usr/bin/env bash
# Changing all four settings of the simulated card: the real apnora binary beside the
# smallest client that sends the same commands over the same pty and waits for each
# answer in a blocking poll. Both run under libumockdev-preload against the same card;
# the card's set-up is outside the measured time. Prints wall time and peak memory of
# each (median over RUNS runs) and their ratio, then the instructions each executes
# (callgrind, median over INSTRUCTION_RUNS runs) and their ratio. Instruction counts
# repeat from run to run where wall time does not: compare start-up costs with them.
# The instructions of `apnora --version` and the shared objects the program links (ldd) come
# first: what every run pays before it does anything.
#   MODE=wall | instructions | all (default)
#   FIGURES=<file>: the figures are also appended there as "name value" lines (bench_all.sh)
#   TRANSPORT=serial (default) | mbim | both: mbim changes the simulated MBIM card instead
#   (cardsim --mbim, the AT commands in its vendor device service, the transport chosen by
#   the program itself: APNORA_WINDOWS_VERSION unset), measured the same way; both
#   measures the two and puts the MBIM run beside the serial one.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
RUNS=${RUNS:-31}
INSTRUCTION_RUNS=${INSTRUCTION_RUNS:-3}
MODE=${MODE:-all}
TRANSPORT=${TRANSPORT:-serial}
case "$TRANSPORT" in serial | mbim | both) ;; *) echo "TRANSPORT: serial, mbim or both" >&2; exit 2 ;; esac

cmake -S . -B "$BUILD" -G Ninja >/dev/null
cmake --build "$BUILD" --target apnora cardsim cardsim_minclient >/dev/null

CARDSIM="$BUILD/tools/cardsim/cardsim"
APN=bench.tavoli.jp USER_NAME=bench@tavoli PASSWORD=benchpw AUTH=2
APNORA=("$BUILD/apnora" "/APN=$APN" "/Username=$USER_NAME" "/Pwd=$PASSWORD" "/Auth=$AUTH")
CLIENT=("$BUILD/tools/cardsim/cardsim_minclient" /dev/ttyUSB2 "$APN" "$USER_NAME" "$PASSWORD" "$AUTH")

# The serial card is picked by the setting; over MBIM the program finds the card itself.
serial() { APNORA_WINDOWS_VERSION=6.1 "$@"; }
mbim() { env -u APNORA_WINDOWS_VERSION "$@"; }
CARD=(serial "$CARDSIM")

measure_once() {  # measure_once <card...> -- <program args...>: prints "wall_ms max_rss_kb"
  local card=() out line
  while [ "$1" != -- ]; do card+=("$1"); shift; done
  shift
  out=$("${card[@]}" --measure -- "$@")
  line=$(printf '%s\n' "$out" | grep -o 'wall_ms=[0-9.]* max_rss_kb=[0-9]*' | tail -1)
  [ -n "$line" ] || { echo "run failed: $out" >&2; exit 1; }
  printf '%s\n' "$line" | sed 's/wall_ms=//; s/max_rss_kb=//'
}

# The wall times of all the programs compared are taken in turns (one run of each, RUNS
# times), so that a machine that gets busier or quieter meanwhile moves them alike and their
# ratio holds.
SERIAL_RUNS="" CLIENT_RUNS="" MBIM_RUNS=""
if [ "$MODE" != instructions ]; then
  for _ in $(seq "$RUNS"); do
    if [ "$TRANSPORT" != mbim ]; then
      SERIAL_RUNS+=$(measure_once serial "$CARDSIM" -- "${APNORA[@]}")$'\n'
      CLIENT_RUNS+=$(measure_once serial "$CARDSIM" -- "${CLIENT[@]}")$'\n'
    fi
    if [ "$TRANSPORT" != serial ]; then
      MBIM_RUNS+=$(measure_once mbim "$CARDSIM" --mbim -- "${APNORA[@]}")$'\n'
    fi
  done
fi

count() {  # count card|alone <program args...>: the instructions of each run (all threads)
  local where=$1 out wrap=()
  shift
  [ "$where" = card ] && wrap=("${CARD[@]}" --)
  out=$(mktemp)
  for _ in $(seq "$INSTRUCTION_RUNS"); do
    "${wrap[@]}" "$VALGRIND" --tool=callgrind --callgrind-out-file="$out" "$@" >/dev/null 2>&1 ||
      { echo "counted run failed: $*" >&2; rm -f "$out"; exit 1; }
    awk '/^summary:/ {print $2}' "$out"
  done
  rm -f "$out"
}

figure() {  # figure <name> <value>
  [ -z "${FIGURES:-}" ] || printf '%s %s\n' "$1" "$2" >>"$FIGURES"
}

median() { sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }

column() { printf '%s\n' "$1" | awk -v c="$2" 'NF {print $c}' | median; }

if [ "$MODE" != wall ]; then
  VALGRIND=$(command -v valgrind) || { echo "instructions: valgrind is not installed" >&2; exit 1; }
  v_ir=$(count alone "$BUILD/apnora" --version | median)
  printf 'start-up: apnora --version, instructions (callgrind), median of %d runs\n' "$INSTRUCTION_RUNS"
  printf '  %-18s %12.0f\n' "apnora --version" "$v_ir"
  printf '  %-18s %12d\n' "ldd lines" "$(ldd "$BUILD/apnora" | wc -l)"
  figure version_ir "$v_ir"
  figure ldd_lines "$(ldd "$BUILD/apnora" | wc -l)"
  figure ldd_toolkit "$(ldd "$BUILD/apnora" | grep -c -E 'gtk|gdk|wx_|glib|gobject|gio-|libmbim' || true)"
fi

if [ "$TRANSPORT" != mbim ]; then
  CARD=(serial "$CARDSIM")
  if [ "$MODE" != instructions ]; then
    apnora=$SERIAL_RUNS
    client=$CLIENT_RUNS
    a_wall=$(column "$apnora" 1) a_rss=$(column "$apnora" 2)
    c_wall=$(column "$client" 1) c_rss=$(column "$client" 2)

    printf 'serial: change all four settings, median of %d runs\n' "$RUNS"
    printf '  %-18s wall %9.2f ms   peak RSS %7d kB\n' apnora "$a_wall" "$a_rss"
    printf '  %-18s wall %9.2f ms   peak RSS %7d kB\n' "minimal client" "$c_wall" "$c_rss"
    awk -v aw="$a_wall" -v cw="$c_wall" -v ar="$a_rss" -v cr="$c_rss" \
      'BEGIN { printf "  ratio apnora/client: wall %.1fx, peak RSS %.1fx\n", aw/cw, ar/cr }'
    figure serial_wall_ms "$a_wall"
    figure client_wall_ms "$c_wall"
    figure serial_rss_kb "$a_rss"
    figure client_rss_kb "$c_rss"
  fi
  if [ "$MODE" != wall ]; then
    a_ir=$(count card "${APNORA[@]}" | median)
    c_ir=$(count card "${CLIENT[@]}" | median)
    printf 'serial: instructions (callgrind), median of %d runs\n' "$INSTRUCTION_RUNS"
    printf '  %-18s %12.0f\n' apnora "$a_ir" "minimal client" "$c_ir"
    awk -v a="$a_ir" -v c="$c_ir" 'BEGIN { printf "  ratio apnora/client: instructions %.2fx\n", a/c }'
    figure serial_ir "$a_ir"
    figure client_ir "$c_ir"
  fi
fi

if [ "$TRANSPORT" != serial ]; then
  CARD=(mbim "$CARDSIM" --mbim)
  if [ "$MODE" != instructions ]; then
    over_mbim=$MBIM_RUNS
    m_wall=$(column "$over_mbim" 1) m_rss=$(column "$over_mbim" 2)
    printf 'MBIM: change all four settings, median of %d runs\n' "$RUNS"
    printf '  %-18s wall %9.2f ms   peak RSS %7d kB\n' "apnora over MBIM" "$m_wall" "$m_rss"
    figure mbim_wall_ms "$m_wall"
    figure mbim_rss_kb "$m_rss"
    if [ "$TRANSPORT" = both ]; then
      awk -v mw="$m_wall" -v sw="$a_wall" -v mr="$m_rss" -v sr="$a_rss" \
        'BEGIN { printf "  ratio MBIM/serial: wall %.1fx, peak RSS %.1fx\n", mw/sw, mr/sr }'
    fi
  fi
  if [ "$MODE" != wall ]; then
    m_ir=$(count card "${APNORA[@]}" | median)
    printf 'MBIM: instructions (callgrind), median of %d runs\n' "$INSTRUCTION_RUNS"
    printf '  %-18s %12.0f\n' "apnora over MBIM" "$m_ir"
    figure mbim_ir "$m_ir"
    if [ "$TRANSPORT" = both ]; then
      awk -v m="$m_ir" -v s="$a_ir" 'BEGIN { printf "  ratio MBIM/serial: instructions %.2fx\n", m/s }'
    fi
  fi
fi
