#!/usr/bin/env bash
# Runs libFuzzer targets until each has used the given CPU time, at most
# JOBS at once, niced so builds and tests beside them keep the machine.
# Usage: tests/fuzz/run-fuzz.sh CPU_SECONDS [TARGET ...]
#   targets: request form journal decoder store (default: all)
#   JOBS=2 by default. Found inputs go to build/fuzz/corpus/TARGET, crashes
#   to build/fuzz/artifacts/TARGET, logs and a summary to build/fuzz/logs.
set -euo pipefail
cd "$(dirname "$0")/../.."
budget=${1:?usage: $0 CPU_SECONDS [TARGET ...]}
shift
targets=("$@")
((${#targets[@]})) || targets=(request form journal decoder store)
jobs=${JOBS:-2}

scripts/ensure-packages.sh fuzz
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
mkdir -p build/fuzz/logs
summary=build/fuzz/logs/summary.txt

cpu_seconds() {  # utime + stime of a live process, in seconds
  local fields
  read -r -a fields <"/proc/$1/stat" 2>/dev/null || { echo 0; return; }
  # fields after the command name in parentheses: utime is the 14th field
  local rest=${fields[*]}
  rest=${rest##*) }
  read -r -a fields <<<"$rest"
  echo $(((fields[11] + fields[12]) / $(getconf CLK_TCK)))
}

run_target() {
  local t=$1 exe=build/fuzz/fuzz/fuzz_$1
  local corpus=build/fuzz/corpus/$t artifacts=build/fuzz/artifacts/$t/ log=build/fuzz/logs/$t.log
  mkdir -p "$corpus" "$artifacts"
  : >"$log"
  local used=0 runs=0 execs=0 crashes=0
  while ((used < budget)); do
    # A crash ends a run; the next run goes on with the corpus found so far.
    nice -n 19 "$exe" "$corpus" "tests/fuzz/corpus/$t" -artifact_prefix="$artifacts" \
      -timeout=10 -rss_limit_mb=2048 -max_len=12000 -print_final_stats=1 \
      -max_total_time=$((4 * (budget - used) + 60)) >>"$log" 2>&1 &
    local pid=$! start=$used
    while kill -0 "$pid" 2>/dev/null; do
      local now
      now=$(cpu_seconds "$pid")
      if ((start + now >= budget)); then kill -INT "$pid" 2>/dev/null || true; fi
      used=$((start + now))
      sleep 5
    done
    local rc=0
    wait "$pid" || rc=$?
    runs=$((runs + 1))
    local n
    n=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*$' || echo 0)
    execs=$((execs + n))
    if ((rc != 0 && rc != 72)); then crashes=$((crashes + 1)); fi
    ((used > start)) || break  # the target did not run at all
  done
  echo "$t: cpu_seconds=$used runs=$runs executions=$execs failed_runs=$crashes artifacts=$(ls "$artifacts" | wc -l)" | tee -a "$summary"
}

running=0
for t in "${targets[@]}"; do
  run_target "$t" &
  running=$((running + 1))
  if ((running >= jobs)); then wait -n || true; running=$((running - 1)); fi
done
wait
