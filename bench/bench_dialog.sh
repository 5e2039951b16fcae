#!/usr/bin/env bash
# The dialog on the serial path against the simulated card, under an X server of its own
# (Xvfb). The card is presented once through umockdev (cardsim without a program) and the
# real apnora binary is started on it RUNS times; its diagnostic lines (APNORA_DEBUG) are
# stamped as they arrive. Prints, as medians over the runs:
#   - the time from the program's start to its settings shown (the window shown with the
#     card's APN in its edit and the buttons enabled), and the part of it that the program's
#     own fixed sleeps take on its main thread, counted in one further run under strace;
#   - the dialog's peak memory (VmHWM) once the settings are shown;
# and, in one further run, the processor time (utime+stime, all threads) the dialog uses
# while it sits idle for IDLE_S seconds after the settings are shown.
# FIGURES=<file>: the figures are also appended there as "name value" lines (bench_all.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
RUNS=${RUNS:-10}
IDLE_S=${IDLE_S:-10}

cmake -S . -B "$BUILD" -G Ninja >/dev/null
cmake --build "$BUILD" --target apnora cardsim >/dev/null

APNORA="$BUILD/apnora"
CARDSIM="$BUILD/tools/cardsim/cardsim"
command -v Xvfb >/dev/null || { echo "Xvfb is not installed (scripts/setup.sh)" >&2; exit 1; }

tmp=$(mktemp -d)
xvfb_pid='' cardsim_pid='' app_pid=''
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null
  exec 7>&- 2>/dev/null || true  # cardsim ends when its standard input closes
  [ -n "$cardsim_pid" ] && wait "$cardsim_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

wait_for() {  # wait_for <seconds> <command...>
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.02
  done
}

Xvfb -displayfd 5 -nolisten tcp -screen 0 1280x1024x24 5>"$tmp/display" 2>"$tmp/xvfb.err" &
xvfb_pid=$!
wait_for 20 grep -q '[0-9]' "$tmp/display" || { echo "Xvfb did not start" >&2; cat "$tmp/xvfb.err" >&2; exit 1; }
display=":$(tr -dc 0-9 <"$tmp/display")"

mkfifo "$tmp/cardsim.in"
"$CARDSIM" <"$tmp/cardsim.in" >"$tmp/cardsim.out" 2>&1 &
cardsim_pid=$!
exec 7>"$tmp/cardsim.in"
wait_for 20 grep -q '^card PC UI port:' "$tmp/cardsim.out" || { cat "$tmp/cardsim.out" >&2; exit 1; }
umockdev_dir=$(sed -n 's/^UMOCKDEV_DIR=//p' "$tmp/cardsim.out")

APP_ENV=(DISPLAY="$display" WAYLAND_DISPLAY= GDK_BACKEND=x11 NO_AT_BRIDGE=1 APNORA_DEBUG=1
         APNORA_WINDOWS_VERSION=6.1 LD_PRELOAD=libumockdev-preload.so.0 UMOCKDEV_DIR="$umockdev_dir")

stamp() { while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done; }

shown() {  # shown <trace>: the settings are on the screen
  grep -qs ' ui: shown 102' "$1" && grep -qs ' ui: text 1001 .' "$1" && grep -qs ' ui: enable 1007 1' "$1"
}

# start <trace> [wrapper...]: starts the dialog (app_pid, app_start) and waits for its settings.
start() {
  local trace=$1
  shift
  # Through a fifo, so that the stamping reader is no child of a wrapper that waits for it.
  rm -f "$tmp/err" && mkfifo "$tmp/err"
  stamp <"$tmp/err" >"$trace" &
  app_start=$EPOCHREALTIME
  env "${APP_ENV[@]}" "$@" "$APNORA" 2>"$tmp/err" &
  app_pid=$!
  wait_for 60 shown "$trace" || { echo "the settings were not shown:" >&2; cat "$trace" >&2; exit 1; }
}

stop() {  # stop [pid]: the program (under a wrapper: its own pid, killed), then the wrapper
  if [ -n "${1:-}" ]; then kill -KILL "$1"; else kill "$app_pid"; fi
  wait "$app_pid" 2>/dev/null || true
  app_pid=''
}

shown_ms() {  # shown_ms <trace>: ms from app_start to the last of the three marks
  awk -v s="$app_start" '
    / ui: shown 102/ && !a { a = $1 } / ui: text 1001 ./ && !b { b = $1 } / ui: enable 1007 1/ && !c { c = $1 }
    END { m = a; if (b > m) m = b; if (c > m) m = c; printf "%.1f\n", (m - s) * 1000 }' "$1"
}

median() { sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }

times=() peaks=()
for i in $(seq "$RUNS"); do
  start "$tmp/trace.$i"
  times+=("$(shown_ms "$tmp/trace.$i")")
  peaks+=("$(awk '/^VmHWM:/ {print $2}' "/proc/$app_pid/status")")
  stop
done
t_med=$(printf '%s\n' "${times[@]}" | median)
rss_med=$(printf '%s\n' "${peaks[@]}" | median)

# The fixed sleeps: every timed pause of the main thread (which detects the card and
# reads it) before the window is shown, as strace sees them; zero-length yields aside.
sleeps="not counted (strace is not installed)"
if command -v strace >/dev/null; then
  start "$tmp/trace.strace" strace -qq -ff -ttt -T -e trace=nanosleep,clock_nanosleep -o "$tmp/st"
  shown_at=$(awk '/ ui: shown 102/ {print $1; exit}' "$tmp/trace.strace")
  # The first tid is the program's main thread, and its pid.
  main_tid=$(cd "$tmp" && ls st.* | sed 's/^st\.//' | sort -n | head -1)
  stop "$main_tid"
  sleeps=$(awk -v end="$shown_at" '
    $1 <= end && /tv_sec=/ && !/\{tv_sec=0, tv_nsec=0\}/ { n++; t += substr($NF, 2, length($NF) - 2) }
    END { printf "%d pauses, %.1f ms (counted under strace)\n", n, t * 1000 }' "$tmp/st.$main_tid")
fi

# Idle: the processor time of all threads over IDLE_S seconds, a second after the settings
# are shown.
start "$tmp/trace.idle"
sleep 1
ticks() { awk '{print $14 + $15}' "/proc/$app_pid/stat"; }
before=$(ticks)
sleep "$IDLE_S"
after=$(ticks)
stop
hz=$(getconf CLK_TCK)

printf 'the dialog on the serial path against the simulated card, median of %d runs\n' "$RUNS"
printf '  start to settings shown  %8.1f ms   (runs: %s)\n' "$t_med" "${times[*]}"
printf '  of which fixed sleeps    %s\n' "$sleeps"
printf '  peak memory (VmHWM)      %8d kB\n' "$rss_med"
awk -v d=$((after - before)) -v hz="$hz" -v s="$IDLE_S" \
  'BEGIN { printf "  idle processor time      %8.2f %% of one core over %d s (%d ticks of 1/%d s)\n", d / hz / s * 100, s, d, hz }'
if [ -n "${FIGURES:-}" ]; then
  awk -v t="$t_med" -v r="$rss_med" -v d=$((after - before)) -v hz="$hz" -v s="$IDLE_S" \
    'BEGIN { printf "dialog_shown_ms %s\ndialog_peak_kb %s\ndialog_idle_pct %.2f\n", t, r, d / hz / s * 100 }' >>"$FIGURES"
fi
