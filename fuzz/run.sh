#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs each fuzz target for SECONDS (default 20) on its committed seeds, from the fuzz build.
#   fuzz/run.sh [SECONDS] [TARGET...]      targets: rewrite scan command_line masks
# New inputs collect in build/fuzz/corpus/<target>, findings in build/fuzz/findings/. Any
# finding makes the script fail; copy the input into fuzz/corpus/<target>/ so it stays a
# regression case.
set -euo pipefail
cd "$(dirname "$0")/.."
# The targets change their working directory, so every path handed to them is absolute.
root="$(pwd)"

seconds="${1:-20}"
shift || true
targets=("$@")
[ "${#targets[@]}" -gt 0 ] || targets=(rewrite scan command_line masks)

build="$root/build/fuzz"
cmake --workflow --preset fuzz

declare -A max_len=([rewrite]=300 [scan]=4096 [command_line]=256 [masks]=16385)
status=0
for target in "${targets[@]}"; do
    work="$build/corpus/$target"
    findings="$build/findings"
    mkdir -p "$work" "$findings"
    log="$build/fuzz-$target.log"
    # close_fd_mask=3 keeps the tool's own messages out of the log; the fuzzer and the
    # sanitizers still report on standard error.
    if ! "$build/fuzz/kaldrex_fuzz_$target" "$work" "$root/fuzz/corpus/$target" \
        -dict="$root/fuzz/markup.dict" -max_len="${max_len[$target]}" -max_total_time="$seconds" \
        -timeout=10 -rss_limit_mb=2048 -close_fd_mask=3 -print_final_stats=1 \
        -artifact_prefix="$findings/$target-" >"$log" 2>&1; then
        echo "fuzz $target: FINDING (see $log and $findings)"
        tail -n 40 "$log"
        status=1
        continue
    fi
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)
    coverage=$(grep -E '^#[0-9]+' "$log" | tail -n 1 | grep -oE 'cov: [0-9]+ ft: [0-9]+' || true)
    echo "fuzz $target: ${runs:-?} runs in ${seconds}s, ${coverage:-no coverage line}"
done
exit "$status"
