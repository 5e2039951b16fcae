#!/usr/bin/env bash
# Fails when an ELF file under the given folder searches a library path that the loader
# resolves against the current directory: an empty entry of DT_RPATH or DT_RUNPATH, or one
# that is neither absolute nor $ORIGIN-based. With --none, any run path at all fails (what a
# package installs finds its libraries through the system's paths).
#   check-run-paths.sh [--none] <folder>
set -euo pipefail
none=0
if [ "${1:-}" = --none ]; then none=1; shift; fi
root=${1:?usage: check-run-paths.sh [--none] <folder>}
bad=0 checked=0
while IFS= read -r -d '' f; do
  # The magic number: readelf on every file of a build tree would take minutes.
  [ "$(head -c4 "$f" 2>/dev/null | od -An -c | tr -d ' ')" = '177ELF' ] || continue
  checked=$((checked + 1))
  while IFS= read -r line; do
    kind=$(sed -n 's/.*(\(RPATH\|RUNPATH\)).*/\1/p' <<<"$line")
    paths=$(sed -n 's/.*: \[\(.*\)\]$/\1/p' <<<"$line")
    if [ "$none" = 1 ]; then
      echo "$f: $kind [$paths]: an installed file carries a run path"; bad=1; continue
    fi
    # Split on ':' keeping empty fields, including a leading or trailing one.
    IFS=: read -r -a entries <<<"$paths:"
    for e in "${entries[@]}"; do
      case "$e" in
        /* | '$ORIGIN' | '$ORIGIN/'* | '${ORIGIN}' | '${ORIGIN}/'*) ;;
        '') echo "$f: $kind [$paths] has an empty entry (the current directory)"; bad=1 ;;
        *) echo "$f: $kind [$paths] has a relative entry '$e'"; bad=1 ;;
      esac
    done
  done < <(readelf -d "$f" 2>/dev/null | grep -E '\((RPATH|RUNPATH)\)' || true)
done < <(find "$root" -type f \( -perm -u+x -o -name '*.so' -o -name '*.so.*' \) -print0)
[ "$checked" -gt 0 ] || { echo "no ELF file under $root"; exit 1; }
[ "$bad" = 0 ] && echo "$checked ELF files: no empty or relative library path"
exit "$bad"
