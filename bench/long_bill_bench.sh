#!/usr/bin/env bash
# Long bills: what the background work costs a bill of 250 to 2,000 pages,
# which must grow with its pages, not with their square. Each bill is made of
# one grey JPEG page repeated (tiffcp), and timed for:
#   prepare     the page images made ahead for a searchable PDF
#   read-words  the words of its pages, once those of the first are read
#               (every page holds the same words: the others are found kept)
# Then what checking a bill whole costs a TIF export (every page decoded
# before the bill is copied out as it is): a bilevel bill of LONG pages
# exported as TIF against cp of the same file, per page.
#
# usage: bench/long_bill_bench.sh [LONG]   (after scripts/build; LONG 200)
set -euo pipefail
cd "$(dirname "$0")/.."
long=${1:-200}
build=$(pwd)/build
convert=/usr/bin/convert
for tool in tiffcp "$convert" bc; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/deps installs it)"; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
now() { date +%s.%N; }
seconds() { # COMMAND...: its wall seconds
  local t0 t1
  t0=$(now)
  "$@" >/dev/null 2>&1
  t1=$(now)
  echo "$t1 - $t0" | bc -l
}

"$convert" -size 600x800 plasma:fractal -colorspace Gray -depth 8 -compress None "$work/page.tif" 2>/dev/null
tiffcp -c jpeg:98 -r 800 "$work/page.tif" "$work/pagej.tif"

printf '%-8s %12s %12s %14s\n' pages "prepare s" "read-words s" "s per 1000 pp"
first=""
for n in 250 500 1000 2000; do
  prog=$work/p$n
  mkdir -p "$prog/Batchs"
  printf '[Scanner]\nSearchablePdf=1\nOutputType=0\n' >"$prog/data.ini"
  mapfile -t pages < <(yes "$work/pagej.tif" | head -n "$n")
  tiffcp "${pages[@]}" "$prog/Batchs/L.tif"
  p=$(seconds "$build/billscan-cli" --folder "$prog" prepare)
  r=$(seconds "$build/billscan-cli" --folder "$prog" read-words)
  printf '%-8s %12.2f %12.2f %14.2f\n' "$n" "$p" "$r" "$(echo "($p + $r) * 1000 / $n" | bc -l)"
done

mkdir -p "$work/tif/Batchs"
"$build/makebatch" "$work/tif/Batchs" 1 "$long" >/dev/null
sync
c=$(seconds cp "$work/tif/Batchs/LONG.tif" "$work/copy.tif")
e=$(seconds "$build/billscan-cli" --folder "$work/tif" export --to "$work/out" --format tif)
[ -f "$work/out/LONG.tif" ] || { echo "the TIF export made no LONG.tif"; exit 1; }
printf '\nTIF export of a %s-page bilevel bill: %.3f s (cp %.3f s); the check whole %.2f ms a page\n' \
  "$long" "$e" "$c" "$(echo "($e - $c) * 1000 / $long" | bc -l)"
