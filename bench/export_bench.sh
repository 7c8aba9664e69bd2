#!/usr/bin/env bash
# PDF export against tiff2pdf (one run per bill) on the same bills, on two
# batches: mostly bilevel, and mixed (a third of the pages grey or colour
# JPEG with scanner noise, 1 to 10 pages a bill). Each batch is exported
# cold and prepared ahead (`billscan-cli prepare` run once on a copy, as the
# station does while a batch waits for its export; how long that took is
# printed), and timed in ROUNDS paired runs (ours cold, ours prepared, then
# tiff2pdf); the median ratios are printed. Then: the cold mixed export
# against jpegtran's processor time on the same JPEG streams; both batches against cat
# of the same bytes plus a flush; both prepared batches exported into a
# folder on another file system (where the PDFs made ahead are copied, not
# moved), against tiff2pdf writing there; the check of a G4 page before its
# bill leaves; one long bill against as many one-page
# bills of its pages; passed-through pages checked against the TIFF pages;
# the peak memory of exporting one short and one long bill, and a short and a
# long batch.
#
# usage: bench/export_bench.sh [BILLS] [LONG_BILL_PAGES] [ROUNDS]   (after scripts/build)
#        BENCH_IMG2PDF=1 also times img2pdf (slow: minutes).
#        BENCH_ONLY=ofd runs the last part alone: the mixed batch as OFD
#        against PDF.
set -euo pipefail
cd "$(dirname "$0")/.."
bills=${1:-200}
long=${2:-200}
rounds=${3:-3}
build=build
# ImageMagick's own convert (another one may come first on the PATH).
convert=/usr/bin/convert
for tool in tiff2pdf tiffsplit tiffinfo pdftoppm compare jpegtran "$convert" /usr/bin/time bc; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/deps installs it)"; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
now() { date +%s.%N; }
median() { sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
pages_of() { tiffinfo "$1" 2>/dev/null | grep -c '^TIFF Directory' || true; }

# Seconds our export takes over a fresh copy of batch NAME (with what was
# prepared for it: cp -r copies the hidden folder too), into OUT.
time_our_export() { # NAME [OUT] [FORMAT]
  local out=$work/${2:-out-ours} format=${3:-pdf}
  rm -rf "$work/prog" "$out"
  mkdir -p "$work/prog"
  cp -r "$work/$1" "$work/prog/Batchs"
  sync
  local t0 t1
  t0=$(now)
  "$build/billscan-cli" --folder "$work/prog" export --to "$out" --format "$format" >/dev/null 2>&1
  t1=$(now)
  echo "$t1 - $t0" | bc -l
}

# Batch NAME prepared ahead into NAME-prepared, once; says how long that took.
prepare_batch() { # NAME JPEG_PAGES
  rm -rf "$work/prog" "$work/$1-prepared"
  mkdir -p "$work/prog"
  cp -r "$work/$1" "$work/prog/Batchs"
  sync
  local t0 t1 s
  t0=$(now)
  "$build/billscan-cli" --folder "$work/prog" prepare >/dev/null 2>&1
  t1=$(now)
  s=$(echo "$t1 - $t0" | bc -l)
  mv "$work/prog/Batchs" "$work/$1-prepared"
  printf 'prepared ahead (work done while the batch waits for its export): %.2f s, %.1f ms per JPEG page, %s kept\n' \
    "$s" "$(echo "$s*1000/$2" | bc -l)" "$(du -sh "$work/$1-prepared/.pdfpages" 2>/dev/null | cut -f1)"
}

bench_batch() {
  local name=$1; shift
  "$build/makebatch" "$work/$name" "$bills" "$@"
  local pages=0 jpeg=0
  for f in "$work/$name"/*.tif; do
    pages=$((pages + $(pages_of "$f")))
    jpeg=$((jpeg + $(tiffinfo "$f" 2>/dev/null | grep -c 'Compression Scheme: JPEG' || true)))
  done
  echo
  echo "== $name: $bills bills, $pages pages ($jpeg JPEG), $(du -sh "$work/$name" | cut -f1)"
  prepare_batch "$name" "$jpeg"
  : >"$work/ours" ; : >"$work/peer" ; : >"$work/ratio" ; : >"$work/ratio-flushed"
  : >"$work/prepared" ; : >"$work/ratio-prepared" ; : >"$work/ratio-prepared-flushed"
  for _ in $(seq 1 "$rounds"); do
    local t0 t1 t2 a b c p
    a=$(time_our_export "$name")
    p=$(time_our_export "$name-prepared" out-prepared)
    rm -rf "$work/out-peer"
    mkdir -p "$work/out-peer"
    t0=$(now)
    for f in "$work/$name"/*.tif; do tiff2pdf -o "$work/out-peer/$(basename "$f" .tif).pdf" "$f"; done
    t1=$(now)
    # Our export has every PDF on the disk before its bill leaves the batch;
    # tiff2pdf leaves them in the page cache. Both ratios are printed.
    sync "$work"/out-peer/*
    t2=$(now)
    b=$(echo "$t1 - $t0" | bc -l); c=$(echo "$t2 - $t0" | bc -l)
    echo "$a" >>"$work/ours"; echo "$b" >>"$work/peer"; echo "$a / $b" | bc -l >>"$work/ratio"
    echo "$a / $c" | bc -l >>"$work/ratio-flushed"
    echo "$p" >>"$work/prepared"; echo "$p / $b" | bc -l >>"$work/ratio-prepared"
    echo "$p / $c" | bc -l >>"$work/ratio-prepared-flushed"
  done
  local ours peer ratio flushed prepared
  ours=$(median <"$work/ours"); peer=$(median <"$work/peer"); ratio=$(median <"$work/ratio")
  flushed=$(median <"$work/ratio-flushed"); prepared=$(median <"$work/prepared")
  printf '%-22s %9s %10s %12s\n' tool "seconds" "ms/page" "output KB"
  printf '%-22s %9.2f %10.1f %12s\n' "billscan-cli export" "$ours" "$(echo "$ours*1000/$pages" | bc -l)" "$(du -sk "$work/out-ours" | cut -f1)"
  printf '%-22s %9.2f %10.1f %12s\n' "  ... prepared ahead" "$prepared" "$(echo "$prepared*1000/$pages" | bc -l)" "$(du -sk "$work/out-prepared" | cut -f1)"
  printf '%-22s %9.2f %10.1f %12s\n' "tiff2pdf, once a bill" "$peer" "$(echo "$peer*1000/$pages" | bc -l)" "$(du -sk "$work/out-peer" | cut -f1)"
  if [ "${BENCH_IMG2PDF:-0}" = 1 ]; then
    mkdir -p "$work/out-img2pdf"
    local t0 t1
    t0=$(now)
    for f in "$work/$name"/*.tif; do img2pdf -o "$work/out-img2pdf/$(basename "$f" .tif).pdf" "$f" 2>/dev/null; done
    t1=$(now)
    printf '%-22s %9.2f\n' "img2pdf, once a bill" "$(echo "$t1 - $t0" | bc -l)"
  fi
  printf 'median ratio billscan/tiff2pdf over %d paired runs: %.2f (against tiff2pdf with its PDFs flushed too: %.2f)\n' \
    "$rounds" "$ratio" "$flushed"
  printf 'median ratio billscan prepared ahead/tiff2pdf over %d paired runs: %.2f (against tiff2pdf with its PDFs flushed too: %.2f)\n' \
    "$rounds" "$(median <"$work/ratio-prepared")" "$(median <"$work/ratio-prepared-flushed")"
  if diff -rq "$work/out-ours" "$work/out-prepared" >/dev/null; then
    echo "prepared ahead, the export writes the same PDFs byte for byte"
  else
    echo "PREPARED AHEAD, THE EXPORT WROTE OTHER PDFS"
  fi
}

if [ "${BENCH_ONLY:-}" = ofd ]; then
  "$build/makebatch" "$work/mixed" "$bills" --mixed >/dev/null
else
bench_batch mostly-bilevel
bench_batch mixed --mixed

# The least work a cold export must do for its JPEG pages: each stream
# entropy-decoded and coded again. jpegtran (libjpeg-turbo) does that to
# the same streams, each a whole JPEG file, one process a page; its
# processor time (user + system, both cores' worth) against the cold
# export's wall time, paired runs.
echo
echo "== the cold mixed export against jpegtran -copy none on its JPEG streams"
rm -rf "$work/streams"
streams=$("$build/jpeg_streams" "$work/mixed" "$work/streams")
: >"$work/ratio"; : >"$work/jpegtran"
for _ in $(seq 1 "$rounds"); do
  cpu=$( { /usr/bin/time -f '%U %S' bash -c 'for f in "$0"/*.jpg; do jpegtran -copy none -outfile /dev/null "$f"; done' \
          "$work/streams" 2>&1 >/dev/null; } | awk '{ print $1 + $2 }')
  echo "$cpu" >>"$work/jpegtran"
  cold=$(time_our_export mixed)
  echo "$cold / $cpu" | bc -l >>"$work/ratio"
done
printf 'jpegtran on %d streams: %.2f s of processor time; median ratio billscan cold (wall)/jpegtran (processor) over %d paired runs: %.2f (goal at most 0.6)\n' \
  "$streams" "$(median <"$work/jpegtran")" "$rounds" "$(median <"$work/ratio")"

# The same bytes read and written by cat, each target flushed: what the disk
# alone costs. Paired with our export of the same batch, cold and prepared.
bench_copy() {
  local name=$1
  : >"$work/ours" ; : >"$work/copy" ; : >"$work/ratio" ; : >"$work/ratio-prepared"
  for _ in $(seq 1 "$rounds"); do
    local t0 t1 a b p
    a=$(time_our_export "$name")
    p=$(time_our_export "$name-prepared" out-prepared)
    rm -rf "$work/out-cat"
    mkdir -p "$work/out-cat"
    t0=$(now)
    for f in "$work/$name"/*.tif; do cat "$f" >"$work/out-cat/$(basename "$f" .tif).pdf"; done
    sync "$work"/out-cat/*
    t1=$(now); b=$(echo "$t1 - $t0" | bc -l)
    echo "$a" >>"$work/ours"; echo "$b" >>"$work/copy"; echo "$a / $b" | bc -l >>"$work/ratio"
    echo "$p / $b" | bc -l >>"$work/ratio-prepared"
  done
  printf '%s: cat + flush of the same bytes: %.3f s; median ratio billscan/cat over %d paired runs: %.2f, prepared ahead: %.2f\n' \
    "$name" "$(median <"$work/copy")" "$rounds" "$(median <"$work/ratio")" "$(median <"$work/ratio-prepared")"
}
echo
bench_copy mostly-bilevel
bench_copy mixed

# Exported into a folder on another file system (tmpfs here), where a PDF
# made ahead cannot be renamed into place and is copied: prepared, against
# tiff2pdf writing to the same place.
bench_other_disk() {
  local name=$1 other
  other=$(mktemp -d /dev/shm/billscan-bench-XXXXXX 2>/dev/null) || return 0
  if [ "$(stat -c %d "$other")" = "$(stat -c %d "$work")" ]; then rm -rf "$other"; return 0; fi
  : >"$work/ratio"
  for _ in $(seq 1 "$rounds"); do
    local t0 t1 p b
    rm -rf "$work/prog" "$other/ours" "$other/peer"
    mkdir -p "$work/prog" "$other/peer"
    cp -r "$work/$name-prepared" "$work/prog/Batchs"
    sync
    t0=$(now)
    "$build/billscan-cli" --folder "$work/prog" export --to "$other/ours" --format pdf >/dev/null 2>&1
    t1=$(now); p=$(echo "$t1 - $t0" | bc -l)
    t0=$(now)
    for f in "$work/$name"/*.tif; do tiff2pdf -o "$other/peer/$(basename "$f" .tif).pdf" "$f"; done
    t1=$(now); b=$(echo "$t1 - $t0" | bc -l)
    echo "$p / $b" | bc -l >>"$work/ratio"
  done
  rm -rf "$other"
  printf '%s into another file system (tmpfs): median ratio billscan prepared ahead/tiff2pdf over %d paired runs: %.2f\n' \
    "$name" "$rounds" "$(median <"$work/ratio")"
}
bench_other_disk mostly-bilevel
bench_other_disk mixed

# One bill of 200 pages against 200 one-page bills of the same pages (the
# same G4 strips, split by tiffsplit): a long bill must cost no more a page.
echo
echo "== one bill of $long pages against $long one-page bills of the same pages"
rm -rf "$work/one" "$work/many"
"$build/makebatch" "$work/one" 1 "$long" >/dev/null
mkdir -p "$work/many"
tiffsplit "$work"/one/*.tif "$work/many/p" >/dev/null
i=0
for f in "$work"/many/p*; do mv "$f" "$work/many/$((200000 + i)).tif"; i=$((i + 1)); done
: >"$work/ratio"; : >"$work/ours"; : >"$work/peer"
for _ in $(seq 1 "$rounds"); do
  for batch in one many; do
    rm -rf "$work/prog" "$work/out-$batch"
    mkdir -p "$work/prog"
    cp -r "$work/$batch" "$work/prog/Batchs"
    sync
    t0=$(now)
    "$build/billscan-cli" --folder "$work/prog" export --to "$work/out-$batch" --format pdf >/dev/null 2>&1
    t1=$(now)
    echo "$t1 - $t0" | bc -l >"$work/t-$batch"
  done
  cat "$work/t-one" >>"$work/ours"; cat "$work/t-many" >>"$work/peer"
  echo "$(cat "$work/t-one") / $(cat "$work/t-many")" | bc -l >>"$work/ratio"
done
printf 'one %d-page bill %.2f s, %d one-page bills %.2f s; median ratio over %d paired runs: %.2f\n' \
  "$long" "$(median <"$work/ours")" "$long" "$(median <"$work/peer")" "$rounds" "$(median <"$work/ratio")"

# What checking a bilevel page costs before its bill leaves (its G4 code
# decoded to the page's height, the pixels not kept): the long bill exported
# as TIF (every page checked, the file then copied as it is) against cp of
# the same file with a flush, per page.
: >"$work/check"
for _ in $(seq 1 "$rounds"); do
  tif=$(time_our_export one out-tif tif)
  rm -rf "$work/out-cp"; mkdir -p "$work/out-cp"; sync
  t0=$(now); cp "$work"/one/*.tif "$work/out-cp"; sync; t1=$(now)
  echo "($tif - ($t1 - $t0)) * 1000 / $long" | bc -l >>"$work/check"
done
printf 'the check of a G4 page before its bill leaves (TIF export of the %d-page bill less cp), median of %d: %.2f ms a page\n' \
  "$long" "$rounds" "$(median <"$work/check")"

# Pages carried over: a G4 page must render exactly as the TIFF page, a JPEG
# page (requantised to the export's tables, never decoded) close to it.
echo
echo "== pages of the mixed batch's first bills, rendered at 300 dpi against the TIFF page"
checked=0
for f in "$work"/mixed/*.tif; do
  bill=$(basename "$f" .tif)
  pdf="$work/out-ours/$bill.pdf"
  n=$(pages_of "$f")
  for p in $(seq 1 "$n"); do
    scheme=$(tiffinfo -d "$f" 2>/dev/null | grep 'Compression Scheme' | sed -n "${p}p" | sed 's/.*: //')
    pdftoppm -r 300 -f "$p" -l "$p" -aa no -aaVector no -gray "$pdf" "$work/page" 
    rendered=$(ls "$work"/page*.pgm | head -1)
    "$convert" "$f[$((p - 1))]" -colorspace Gray -depth 8 "$work/tiff.pgm"
    if [ "$scheme" = "CCITT Group 4" ]; then
      diff=$(compare -metric AE "$rendered" "$work/tiff.pgm" null: 2>&1 || true)
      echo "$bill page $p (G4): $diff pixels differ"
    else
      psnr=$(compare -metric PSNR "$rendered" "$work/tiff.pgm" null: 2>&1 || true)
      echo "$bill page $p ($scheme): PSNR $psnr dB"
    fi
    rm -f "$work"/page*.pgm
  done
  checked=$((checked + 1))
  [ "$checked" -ge 3 ] && break
done

# Peak memory: one bill of $long pages and one of 10 pages; flat means equal.
echo
for n in 10 "$long"; do
  rm -rf "$work/long"
  "$build/makebatch" "$work/long/Batchs" 1 "$n"
  /usr/bin/time -f "%M" -o "$work/mem" "$build/billscan-cli" --folder "$work/long" export --to "$work/out-long" --format pdf >/dev/null 2>&1
  printf 'peak memory exporting one %3d-page bill: %6d KB\n' "$n" "$(cat "$work/mem")"
done
# ... and 60 against 600 mixed bills (the mixed batch's bills, copied under
# new numbers).
for n in 60 600; do
  rm -rf "$work/wide"
  mkdir -p "$work/wide/Batchs"
  i=0
  while [ "$i" -lt "$n" ]; do
    for f in "$work"/mixed/*.tif; do
      [ "$i" -ge "$n" ] && break
      cp "$f" "$work/wide/Batchs/$((300000 + i)).tif"
      i=$((i + 1))
    done
  done
  rm -rf "$work/out-wide"
  /usr/bin/time -f "%M" -o "$work/mem" "$build/billscan-cli" --folder "$work/wide" export --to "$work/out-wide" --format pdf >/dev/null 2>&1
  printf 'peak memory exporting %3d mixed bills:   %6d KB\n' "$n" "$(cat "$work/mem")"
done
fi

# The mixed batch exported as OFD against the same export as PDF (cold, both
# from the bills' pages), paired runs.
echo "== OFD against PDF, mixed batch (cold)"
ratios=()
for _ in $(seq 1 "$rounds"); do
  p=$(time_our_export mixed out-pdf pdf)
  o=$(time_our_export mixed out-ofd ofd)
  ratios+=("$(echo "$o / $p" | bc -l)")
done
[ "$(ls "$work/out-ofd" | grep -c '\.ofd$')" -gt 0 ] || { echo "the OFD export made no package"; exit 1; }
printf 'OFD / PDF export, median of %d: %.2f (goal at most 1.2)\n' "$rounds" "$(printf '%s\n' "${ratios[@]}" | median)"
