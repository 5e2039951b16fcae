#!/usr/bin/env bash
# Runs the command line against thousands of seeded hostile cards per transport and
# prints every seed whose run broke the invariant, with the command that replays it.
#
#   scripts/hostile.sh [FIRST [COUNT]]      (default: seeds 1 to 2000)
#
# JOBS (default: the number of cores) runs in parallel; BUILD names the build directory
# (default: build, where apnora and cardsim must be built); TRANSPORTS picks
# "serial mbim" (the default), "serial" or "mbim"; FULL=1 also prints each violation's
# whole report (the card's conversation and the program's standard error); HOSTILE_ON
# passes classes kept off by default to cardsim's --hostile-on.
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
FIRST=${1:-1}
COUNT=${2:-2000}
JOBS=${JOBS:-$(nproc)}
BUILD=${BUILD:-build}
TRANSPORTS=${TRANSPORTS:-serial mbim}
CARDSIM="$ROOT/$BUILD/tools/cardsim/cardsim"
APNORA="$ROOT/$BUILD/apnora"
for f in "$CARDSIM" "$APNORA"; do
  [ -x "$f" ] || { echo "hostile.sh: $f is not built (cmake --build $BUILD --target apnora cardsim)" >&2; exit 2; }
done
case "$FIRST$COUNT" in *[!0-9]*) echo "usage: scripts/hostile.sh [FIRST [COUNT]]" >&2; exit 2;; esac

OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT
LAST=$((FIRST + COUNT - 1))
START=$(date +%s)

run_one() {  # run_one <transport> <seed>: the report lands in $OUT/<transport>-<seed>
  local flag=""
  [ "$1" = mbim ] && flag=--mbim
  [ -n "${HOSTILE_ON:-}" ] && flag="$flag --hostile-on $HOSTILE_ON"
  "$CARDSIM" --hostile "$2" $flag -- "$APNORA" >"$OUT/$1-$2" 2>&1
  echo $? >"$OUT/$1-$2.rc"
}
export -f run_one
export CARDSIM APNORA OUT HOSTILE_ON=${HOSTILE_ON:-}

for t in $TRANSPORTS; do
  seq "$FIRST" "$LAST" | sed "s/^/$t /" | xargs -P "$JOBS" -L 1 bash -c 'run_one "$0" "$1"'
done

total=0 violations=0 broken=0
for t in $TRANSPORTS; do
  for ((s = FIRST; s <= LAST; s++)); do
    total=$((total + 1))
    rc=$(cat "$OUT/$t-$s.rc" 2>/dev/null || echo missing)
    case "$rc" in
      0) ;;
      1)
        violations=$((violations + 1))
        if [ "${FULL:-0}" = 1 ]; then cat "$OUT/$t-$s"; echo; else
          grep -m1 '^VIOLATION' "$OUT/$t-$s"
          grep -m1 '^  replay:' "$OUT/$t-$s"
        fi ;;
      *)
        broken=$((broken + 1))
        echo "HARNESS FAILURE seed $s $t (cardsim status $rc):"
        sed 's/^/  /' "$OUT/$t-$s" | head -20 ;;
    esac
  done
done
echo "seeds run: $total (seeds $FIRST-$LAST, transports: $TRANSPORTS); violations: $violations; harness failures: $broken; time: $(( $(date +%s) - START )) s"
[ "$violations" = 0 ] && [ "$broken" = 0 ]
