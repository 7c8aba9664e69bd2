#!/usr/bin/env bash
# Searchable PDF against OCRmyPDF on the same scanned-looking bills (printed
# Chinese and English words, 200 and 300 dpi, bilevel and colour, clean and
# with grain, specks and skew; drawn by ocr_bench, one page a bill).
#
#  1. Words: our searchable export of each bill and `ocrmypdf --output-type
#     pdfa -l chi_sim+eng` of the same bill file, both read back by
#     pdftotext; the share of the known words each finds, and seconds a page
#     for each whole run (process, engine start, recognition, PDF).
#  2. Recognition off the clerk's path: the batch's words read beforehand
#     (`billscan-cli read-words`, what the window does in the background),
#     then the export with the option on against the export with it off, in
#     ROUNDS paired runs; the median ratio.
#  3. Size: our PDFs against OCRmyPDF's, bilevel and colour pages apart.
#
# usage: bench/searchable_bench.sh [VARIANTS] [ROUNDS]   (after scripts/build)
set -euo pipefail
cd "$(dirname "$0")/.."
variants=${1:-2}
rounds=${2:-5}
build=$PWD/build
for tool in ocrmypdf pdftotext bc; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/deps installs it)"; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen
now() { date +%s.%N; }
median() { sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }

# Our searchable PDF of one bill file, as a clerk gets it: the bill in a
# batch of its own, exported by billscan-cli.
cat >"$work/ours.sh" <<SCRIPT
#!/usr/bin/env bash
set -e
d=\$(mktemp -d)
mkdir -p "\$d/Batchs" "\$d/out"
cp "\$1" "\$d/Batchs/9001.tif"
"$build/billscan-cli" --folder "\$d" export --to "\$d/out" --format pdf --searchable >/dev/null 2>&1
mv "\$d/out/9001.pdf" "\$2"
rm -rf "\$d"
SCRIPT
chmod +x "$work/ours.sh"

echo "== 1. words found through pdftotext, and seconds a page (whole runs)"
"$build/ocr_bench" --variants "$variants" --keep "$work/pages" --ours-pdf-cmd "$work/ours.sh {tif} {pdf}"

echo
echo "== 2. export with the option on, words read beforehand, against the option off"
mkdir -p "$work/batch"
i=0
for f in "$work"/pages/*.tif; do
  cp "$f" "$work/batch/$((500000 + i)).tif"
  i=$((i + 1))
done
rm -rf "$work/prog"; mkdir -p "$work/prog"; cp -r "$work/batch" "$work/prog/Batchs"
t0=$(now)
"$build/billscan-cli" --folder "$work/prog" read-words
t1=$(now)
pages=$(ls "$work/batch" | wc -l)
printf 'read-words: %d pages in %.1f s (%.2f s a page, on the spare core in the window)\n' "$pages" \
  "$(echo "$t1 - $t0" | bc -l)" "$(echo "($t1 - $t0) / $pages" | bc -l)"
cp -r "$work/prog/Batchs/.ocr" "$work/kept"
time_export() { # searchable?
  rm -rf "$work/p2" "$work/out2"; mkdir -p "$work/p2"
  cp -r "$work/batch" "$work/p2/Batchs"
  local extra=()
  if [ "$1" = yes ]; then cp -r "$work/kept" "$work/p2/Batchs/.ocr"; extra=(--searchable); fi
  sync
  local a b
  a=$(now)
  "$build/billscan-cli" --folder "$work/p2" export --to "$work/out2" --format pdf "${extra[@]}" >/dev/null 2>&1
  b=$(now)
  echo "$b - $a" | bc -l
}
: >"$work/on"; : >"$work/off"; : >"$work/ratio"
for _ in $(seq 1 "$rounds"); do
  on=$(time_export yes); off=$(time_export no)
  echo "$on" >>"$work/on"; echo "$off" >>"$work/off"; echo "$on / $off" | bc -l >>"$work/ratio"
done
printf 'export of %d bills: option on %.3f s, off %.3f s; median ratio on/off over %d paired runs: %.2f (goal at most 1.5)\n' \
  "$pages" "$(median <"$work/on")" "$(median <"$work/off")" "$rounds" "$(median <"$work/ratio")"

echo
echo "== 3. size of the searchable PDFs"
for kind in bilevel colour; do
  ours=$(cat "$work"/pages/*-"$kind"-*-ours.pdf | wc -c)
  theirs=$(cat "$work"/pages/*-"$kind"-*-ocrmypdf.pdf | wc -c)
  printf '%-8s ours %8d bytes, OCRmyPDF %8d bytes, ratio %.2f\n' "$kind" "$ours" "$theirs" "$(echo "$ours / $theirs" | bc -l)"
done
ours=$(cat "$work"/pages/*-ours.pdf | wc -c)
theirs=$(cat "$work"/pages/*-ocrmypdf.pdf | wc -c)
printf '%-8s ours %8d bytes, OCRmyPDF %8d bytes, ratio %.2f\n' all "$ours" "$theirs" "$(echo "$ours / $theirs" | bc -l)"
