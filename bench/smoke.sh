#!/usr/bin/env bash
# Runs each benchmark given, one after the other, in its quick mode
# (OSTREL_BENCH_QUICK=1), and fails when any of them exits with anything
# but 0. Their figures are shown but not checked.
set -uo pipefail
export OSTREL_BENCH_QUICK=1
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
failed=()
for program in "$@"; do
  name="$(basename "$program")"
  echo "== $name"
  start=$(date +%s%N)
  "$program"
  status=$?
  end=$(date +%s%N)
  echo "== $name: exit $status after $(((end - start) / 1000000)) ms"
  [ "$status" = 0 ] || failed+=("$name ($status)")
done
if ((${#failed[@]})); then
  echo "benchmarks that failed: ${failed[*]}"
  exit 1
fi
echo "every benchmark ran ($# of them)"
