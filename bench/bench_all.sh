#!/usr/bin/env bash
# Every figure the program is held to, each beside its peer, measured in one run on one
# machine, then printed as one table (the README shows one):
#   - the command line against the simulated card (bench_apply.sh, serial and MBIM): the
#     instructions and peak memory of a change beside the minimal client's, `--version`,
#     the shared objects loaded, and the MBIM change's wall time beside the serial one's;
#   - one AT exchange over MBIM beside libmbim's own round trip with the same packet
#     (bench_mbim --instructions under callgrind, the card in a process of its own);
#   - the port-sharing round trip beside two processes' floor (bench_portshare);
#   - the dialog: start to settings shown, peak memory and idle processor time
#     (bench_dialog.sh) beside the figures it was held to when it became a module.
# Ratios are taken between figures of this run only.
#   RUNS, INSTRUCTION_RUNS, IDLE_S: passed on; EXCHANGES: MBIM exchanges counted (200)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
EXCHANGES=${EXCHANGES:-200}
VALGRIND=$(command -v valgrind) || { echo "valgrind is not installed" >&2; exit 1; }

cmake -S . -B "$BUILD" -G Ninja >/dev/null
cmake --build "$BUILD" --target apnora cardsim cardsim_minclient bench_mbim bench_portshare >/dev/null

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export FIGURES="$tmp/figures"
: >"$FIGURES"

echo "== the command line (bench_apply.sh)"
BUILD=$BUILD TRANSPORT=both bash bench/bench_apply.sh
echo "== the dialog (bench_dialog.sh)"
BUILD=$BUILD bash bench/bench_dialog.sh

echo "== one AT exchange over MBIM (bench_mbim --instructions $EXCHANGES, callgrind)"
(cd "$tmp" && "$VALGRIND" --tool=callgrind --callgrind-out-file="$tmp/cg.%p" \
  "$OLDPWD/$BUILD/bench/bench_mbim" --instructions "$EXCHANGES" >"$tmp/mbim.out" 2>&1) ||
  { cat "$tmp/mbim.out" >&2; exit 1; }
dump() {  # dump <name>: the instructions of the dump the program named so
  awk -v want="Client Request: $1" '/^desc: Trigger:/ { hit = index($0, want) > 0 } hit && /^summary:/ { print $2 }' "$tmp"/cg.*.*
}
for side in library libmbim; do
  n=$(dump "$side")
  [ -n "$n" ] || { echo "no count for $side" >&2; exit 1; }
  echo "mbim_${side}_ir $((n / EXCHANGES))" >>"$FIGURES"
  printf '  %-8s %8d instructions per exchange\n' "$side" "$((n / EXCHANGES))"
done

echo "== the port-sharing round trip (bench_portshare)"
"$BUILD/bench/bench_portshare" --benchmark_filter='RoundTrip' --benchmark_format=csv 2>/dev/null |
  awk -F, '/^"BM_OccupyBeginRoundTrip/ { print "portshare_us", $3 } /^"BM_TwoProcessRoundTrip/ { print "twoprocess_us", $3 }' |
  tee -a "$FIGURES"

echo
echo "== figures, each beside its peer"
awk '
  { v[$1] = $2 }
  function row(name, mine, peer, peer_name, ratio, target) {
    printf "| %-48s | %16s | %-30s | %7s | %-14s |\n", name, mine, peer_name " " peer, ratio, target
  }
  function x(a, b) { return (a == "" || b == "" || b == 0) ? "-" : sprintf("%.2fx", a / b) }
  function m(n) { return n == "" ? "-" : sprintf("%.2f M", n / 1e6) }
  function mb(k) { return k == "" ? "-" : sprintf("%.1f MB", k / 1024) }
  function ms(t) { return t == "" ? "-" : sprintf("%.1f ms", t) }
  END {
    printf "| %-48s | %16s | %-30s | %7s | %-14s |\n", "figure", "apnora", "peer", "ratio", "target"
    printf "|%s|%s|%s|%s|%s|\n", "--------------------------------------------------", "------------------", "--------------------------------", "---------", "----------------"
    row("change all four settings, serial, instructions", m(v["serial_ir"]), m(v["client_ir"]), "minimal client", x(v["serial_ir"], v["client_ir"]), "at most 1.5x")
    row("apnora --version, instructions", m(v["version_ir"]), "", "-", "-", "under 3 M")
    row("shared objects loaded (ldd lines)", v["ldd_lines"], "", "-", "-", "-")
    row("of them GTK, wxWidgets, GLib or libmbim", v["ldd_toolkit"], "", "-", "-", "none")
    row("peak memory, command line", mb(v["serial_rss_kb"]), mb(v["client_rss_kb"]), "minimal client", x(v["serial_rss_kb"], v["client_rss_kb"]), "under 8 MB")
    row("change all four settings over MBIM, wall", ms(v["mbim_wall_ms"]), ms(v["serial_wall_ms"]), "serial change", x(v["mbim_wall_ms"], v["serial_wall_ms"]), "at most 1.5x")
    row("one AT exchange over MBIM, instructions", sprintf("%.1f K", v["mbim_library_ir"] / 1e3), sprintf("%.1f K", v["mbim_libmbim_ir"] / 1e3), "libmbim", x(v["mbim_library_ir"], v["mbim_libmbim_ir"]), "at most 3x")
    row("port-sharing round trip", sprintf("%.0f us", v["portshare_us"]), sprintf("%.0f us", v["twoprocess_us"]), "two processes", x(v["portshare_us"], v["twoprocess_us"]), "under 1 ms")
    row("dialog: start to settings shown", ms(v["dialog_shown_ms"]), "292 ms", "before", x(v["dialog_shown_ms"], 292), "at most 292 ms")
    row("dialog: peak memory", mb(v["dialog_peak_kb"]), "44 MB", "before", x(v["dialog_peak_kb"] / 1024, 44), "at most 44 MB")
    row("dialog: idle processor time", sprintf("%.2f %%", v["dialog_idle_pct"]), "0.2 %", "before", "-", "at most 0.2 %")
  }' "$FIGURES"
