#!/usr/bin/env bash
# The 10 MB request of core_bench at earlier commits and at this tree, run
# in turn in one session, so all meet the same outside load: prints each
# one's median CPU per request over the rounds, and this tree's resident
# memory before, right after and after a pause without requests.
# Usage: bench/core/side-by-side.sh COMMIT...   (BENCH_ROUNDS=N, default 15)
# Builds each with the release preset, the earlier ones in temporary folders.
set -euo pipefail
cd "$(dirname "$0")/../.."
(($# > 0)) || { echo "usage: bench/core/side-by-side.sh COMMIT..." >&2; exit 2; }
rounds=${BENCH_ROUNDS:-15}

work=$(mktemp -d /tmp/vostrel-side-by-side-XXXXXX)
trap 'rm -rf "$work"' EXIT
names=() benches=()
for commit in "$@"; do
  name=$(git rev-parse --short "$commit")
  mkdir "$work/$name"
  git archive "$commit" | tar -x -C "$work/$name"
  (cd "$work/$name" && cmake --preset release >/dev/null &&
    cmake --build build/release --target core_bench >/dev/null)
  names+=("$name") benches+=("$work/$name/build/release/bin/core_bench")
done
cmake --preset release >/dev/null
cmake --build build/release --target core_bench >/dev/null
names+=("this tree") benches+=("$PWD/build/release/bin/core_bench")

# "... (1.23 ms per request)" -> 1.23
per_request() { sed -n 's/^large file (10 MB):.*(\([0-9.]*\) ms per request)$/\1/p'; }
median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
for i in "${!benches[@]}"; do : >"$work/times-$i"; done
for _ in $(seq 1 "$rounds"); do
  for i in "${!benches[@]}"; do
    "${benches[$i]}" large >"$work/run-$i"
    per_request <"$work/run-$i" >>"$work/times-$i"
  done
done

echo "10 MB request, processor CPU per request, median of $rounds rounds taken in turn:"
for i in "${!benches[@]}"; do
  printf '  %-10s %5s ms   (each: %s)\n' "${names[$i]}:" "$(median <"$work/times-$i")" "$(tr '\n' ' ' <"$work/times-$i")"
done
last=$((${#benches[@]} - 1))
grep -E '^(machine|resident memory):' "$work/run-$last" | sed 's/^/  this tree, /'
