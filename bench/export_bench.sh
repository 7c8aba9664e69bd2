#!/usr/bin/env bash
# Times PDF export of one generated batch against tiff2pdf and img2pdf on the
# same bills, and the peak memory of exporting one long bill.
# usage: bench/export_bench.sh [BILLS] [LONG_BILL_PAGES]   (after scripts/build)
set -euo pipefail
cd "$(dirname "$0")/.."
bills=${1:-300}
long=${2:-200}
build=build
for tool in tiff2pdf img2pdf /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/deps installs it)"; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "generating $bills bills (300 dpi A4, 1-3 pages, 80 % bilevel) ..."
"$build/makebatch" "$work/master" "$bills"
pages=0
for f in "$work"/master/*.tif; do pages=$((pages + $(tiffinfo "$f" 2>/dev/null | grep -c '^TIFF Directory'))); done
echo "batch: $bills bills, $pages pages, $(du -sh "$work/master" | cut -f1)"

now() { date +%s.%N; }
sync

# billscan: the export deletes bills, so it works on a copy of the batch.
mkdir -p "$work/prog"
cp -r "$work/master" "$work/prog/Batchs"
t0=$(now)
"$build/billscan-cli" --folder "$work/prog" export --to "$work/out-billscan" --format pdf >/dev/null
t1=$(now)
ours=$(echo "$t1 - $t0" | bc -l)

mkdir -p "$work/out-tiff2pdf" "$work/out-img2pdf"
t0=$(now)
for f in "$work"/master/*.tif; do tiff2pdf -o "$work/out-tiff2pdf/$(basename "$f" .tif).pdf" "$f"; done
t1=$(now)
t2p=$(echo "$t1 - $t0" | bc -l)

t0=$(now)
for f in "$work"/master/*.tif; do img2pdf -o "$work/out-img2pdf/$(basename "$f" .tif).pdf" "$f" 2>/dev/null; done
t1=$(now)
i2p=$(echo "$t1 - $t0" | bc -l)

size() { du -sk "$1" | cut -f1; }
printf '\n%-12s %9s %10s %12s\n' tool seconds "ms/page" "output KB"
printf '%-12s %9.2f %10.1f %12s\n' billscan "$ours" "$(echo "$ours*1000/$pages" | bc -l)" "$(size "$work/out-billscan")"
printf '%-12s %9.2f %10.1f %12s\n' tiff2pdf "$t2p" "$(echo "$t2p*1000/$pages" | bc -l)" "$(size "$work/out-tiff2pdf")"
printf '%-12s %9.2f %10.1f %12s\n' img2pdf "$i2p" "$(echo "$i2p*1000/$pages" | bc -l)" "$(size "$work/out-img2pdf")"
printf '\nratio billscan/tiff2pdf: %.2f   billscan/img2pdf: %.2f   (goal: <= 1.5 against tiff2pdf)\n' \
  "$(echo "$ours/$t2p" | bc -l)" "$(echo "$ours/$i2p" | bc -l)"

# Peak memory: one bill of $long pages and one of 10 pages; flat means equal.
for n in 10 "$long"; do
  rm -rf "$work/long"
  "$build/makebatch" "$work/long/Batchs" 1 "$n"
  /usr/bin/time -f "%M" -o "$work/mem" "$build/billscan-cli" --folder "$work/long" export --to "$work/out-long" --format pdf >/dev/null
  printf 'peak memory exporting one %3d-page bill: %6d KB\n' "$n" "$(cat "$work/mem")"
done
