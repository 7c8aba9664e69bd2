#!/usr/bin/env bash
# Times listing a batch folder of many bills (names and sizes only), as the
# window's list rebuild does, against ls and find on the same folder.
# usage: bench/list_bench.sh [BILLS]   (after scripts/build)
set -euo pipefail
cd "$(dirname "$0")/.."
n=${1:-20000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/Batchs"
( cd "$work/Batchs" && seq 100000 $((100000 + n - 1)) | sed 's/$/.tif/' | xargs touch )
for i in $(seq 1 $((n / 10))); do echo x > "$work/Batchs/未识别13140307$i.fs"; done
now() { date +%s.%N; }
best() { # best of 5 runs of "$@", in ms
  local b=999999
  for _ in 1 2 3 4 5; do
    local t0 t1
    t0=$(now); "$@" >/dev/null; t1=$(now)
    b=$(echo "if (($t1 - $t0) * 1000 < $b) ($t1 - $t0) * 1000 else $b" | bc -l)
  done
  echo "$b"
}
ours=$(best build/billscan-cli --folder "$work" list)
lsl=$(best ls -l "$work/Batchs")
fnd=$(best find "$work/Batchs" -maxdepth 1 -type f -printf '%f %s\n')
printf 'listing %d bills (best of 5, whole process):\n' "$((n + n / 10))"
printf '  billscan-cli list %8.1f ms\n  ls -l             %8.1f ms\n  find -printf      %8.1f ms\n' "$ours" "$lsl" "$fnd"
printf 'ratio billscan/ls: %.2f   billscan/find: %.2f   (goal: under 200 ms)\n' \
  "$(echo "$ours/$lsl" | bc -l)" "$(echo "$ours/$fnd" | bc -l)"
