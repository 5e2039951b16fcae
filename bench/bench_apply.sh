#!/usr/bin/env bash
# Changing all four settings of the simulated card: the real apnora binary beside the
# smallest client that sends the same commands over the same pty and waits for each
# answer in a blocking poll. Both run under libumockdev-preload against the same card;
# the card's set-up is outside the measured time. Prints wall time and peak memory of
# each (median over RUNS runs) and their ratio, then the instructions each executes
# (callgrind, median over INSTRUCTION_RUNS runs) and their ratio. Instruction counts
# repeat from run to run where wall time does not: compare start-up costs with them.
#   MODE=wall | instructions | all (default)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
RUNS=${RUNS:-15}
INSTRUCTION_RUNS=${INSTRUCTION_RUNS:-3}
MODE=${MODE:-all}

cmake -S . -B "$BUILD" -G Ninja >/dev/null
cmake --build "$BUILD" --target apnora cardsim cardsim_minclient >/dev/null

export APNORA_WINDOWS_VERSION=6.1
CARDSIM="$BUILD/tools/cardsim/cardsim"
APN=bench.tavoli.jp USER_NAME=bench@tavoli PASSWORD=benchpw AUTH=2
APNORA=("$BUILD/apnora" "/APN=$APN" "/Username=$USER_NAME" "/Pwd=$PASSWORD" "/Auth=$AUTH")
CLIENT=("$BUILD/tools/cardsim/cardsim_minclient" /dev/ttyUSB2 "$APN" "$USER_NAME" "$PASSWORD" "$AUTH")

measure() {  # measure <program args...>: prints "wall_ms max_rss_kb" per run
  for _ in $(seq "$RUNS"); do
    out=$("$CARDSIM" --measure -- "$@")
    line=$(printf '%s\n' "$out" | grep -o 'wall_ms=[0-9.]* max_rss_kb=[0-9]*' | tail -1)
    [ -n "$line" ] || { echo "run failed: $out" >&2; exit 1; }
    printf '%s\n' "$line" | sed 's/wall_ms=//; s/max_rss_kb=//'
  done
}

count() {  # count <program args...>: prints the instructions of each run (all threads)
  local dir
  dir=$(mktemp -d)
  for i in $(seq "$INSTRUCTION_RUNS"); do
    "$CARDSIM" -- "$VALGRIND" --tool=callgrind --callgrind-out-file="$dir/out.$i" "$@" >/dev/null 2>&1 ||
      { echo "counted run failed: $*" >&2; rm -rf "$dir"; exit 1; }
    awk '/^summary:/ {print $2}' "$dir/out.$i"
  done
  rm -rf "$dir"
}

median() { sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }

if [ "$MODE" != instructions ]; then
  apnora=$(measure "${APNORA[@]}")
  client=$(measure "${CLIENT[@]}")
  a_wall=$(printf '%s\n' "$apnora" | awk '{print $1}' | median)
  a_rss=$(printf '%s\n' "$apnora" | awk '{print $2}' | median)
  c_wall=$(printf '%s\n' "$client" | awk '{print $1}' | median)
  c_rss=$(printf '%s\n' "$client" | awk '{print $2}' | median)

  printf 'change all four settings, median of %d runs\n' "$RUNS"
  printf '  %-18s wall %9.2f ms   peak RSS %7d kB\n' apnora "$a_wall" "$a_rss"
  printf '  %-18s wall %9.2f ms   peak RSS %7d kB\n' "minimal client" "$c_wall" "$c_rss"
  awk -v aw="$a_wall" -v cw="$c_wall" -v ar="$a_rss" -v cr="$c_rss" \
    'BEGIN { printf "  ratio apnora/client: wall %.1fx, peak RSS %.1fx\n", aw/cw, ar/cr }'
fi

if [ "$MODE" != wall ]; then
  VALGRIND=$(command -v valgrind) || { echo "instructions: valgrind is not installed" >&2; exit 1; }
  a_ir=$(count "${APNORA[@]}" | median)
  c_ir=$(count "${CLIENT[@]}" | median)
  printf 'instructions (callgrind), median of %d runs\n' "$INSTRUCTION_RUNS"
  printf '  %-18s %12.0f\n' apnora "$a_ir" "minimal client" "$c_ir"
  awk -v a="$a_ir" -v c="$c_ir" 'BEGIN { printf "  ratio apnora/client: instructions %.2fx\n", a/c }'
fi
