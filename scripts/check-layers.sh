#!/usr/bin/env bash
# Fails when a product folder includes a header of a folder above it. The folders are
# layers, and a folder may include only its own headers and those of the folders listed
# for it below, each of which stands lower, so no circle can form between folders:
#
#   app > apn > at > port > log > platform, with
#   discovery beside at (neither includes the other; it stands on port, log and platform),
#   mbim under at (the MBIM AT service uses it) and on log and platform,
#   portshare on log and platform (the port-sharing client, used by app alone),
#   ui on platform alone (the window layer knows no card, APN or AT command).
#
# A sub-folder belongs to its top folder (ui/wx is ui, platform/mbn is platform). Only
# includes written "folder/..." are read; an include of a folder of the project that the
# table does not name for it (tools/, tests/) fails too.
#   check-layers.sh <source folder>
set -euo pipefail
root=${1:?usage: check-layers.sh <source folder>}
cd "$root"

declare -A may=(
  [app]="apn at discovery port mbim portshare ui log platform"
  [apn]="at discovery port mbim log platform"
  [at]="port mbim log platform"
  [discovery]="port log platform"
  [port]="log platform"
  [mbim]="log platform"
  [portshare]="log platform"
  [ui]="platform"
  [log]="platform"
  [platform]=""
)

bad=0 read_includes=0
for folder in "${!may[@]}"; do
  [ -d "$folder" ] || { echo "check-layers: no folder $folder/ (the table names it)"; bad=1; continue; }
  while IFS=: read -r file line target; do
    read_includes=$((read_includes + 1))
    to=${target%%/*}
    [ "$to" = "$folder" ] && continue
    # Not a folder of the project: a library's header written with quotes.
    [ -d "$to" ] || continue
    case " ${may[$folder]} " in
      *" $to "*) ;;
      *) echo "$file:$line: $folder/ includes $target, which is not below it (it may include: ${may[$folder]:-nothing else})"
         bad=1 ;;
    esac
  done < <(grep -rnoE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[A-Za-z0-9_]+/[^"]*"' "$folder" \
             --include='*.h' --include='*.cpp' --include='*.c' \
           | sed -E 's/^([^:]*):([0-9]+):.*"([^"]*)"$/\1:\2:\3/')
done
[ "$read_includes" -gt 0 ] || { echo "check-layers: read no include at all under $root"; exit 1; }
exit $bad
