#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan+UBSan) into build/fuzz and runs each one for a
# bounded time, FUZZ_SECONDS (default 60), starting from its seed corpus in fuzz/corpus/<target>/.
# New inputs go to build/fuzz/corpus/<target>/ (the seeds in the tree are never touched); a crash,
# leak or failed check leaves its input in build/fuzz/artifacts/ and fails the script.
# FUZZ_TARGETS picks a subset, e.g. FUZZ_TARGETS="thin_request".
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-60}
dir=build/fuzz
mkdir -p build
echo "=== fuzz: configure and build in $dir"
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTARVO_WERROR=ON \
  -DTARVO_SANITIZE=address -DTARVO_BUILD_FUZZ=ON -DTARVO_BUILD_TESTS=OFF -DTARVO_BUILD_BENCH=OFF \
  > build/fuzz.configure.log 2>&1 || { cat build/fuzz.configure.log; exit 1; }
jobs=$(nproc); [ "$jobs" -gt 8 ] && jobs=8
cmake --build "$dir" -j "$jobs"

targets=${FUZZ_TARGETS:-$(cd fuzz && ls ./*_fuzz.cpp | sed 's|^\./||; s|_fuzz\.cpp$||')}
mkdir -p "$dir/artifacts"
failed=()
for target in $targets; do
  exe="$dir/fuzz/${target}_fuzz"
  if [ ! -x "$exe" ]; then
    # Every fuzz/<target>_fuzz.cpp must build: one that did not is a failure, never a skip.
    echo "=== fuzz: $target was not built ($exe missing)" >&2
    failed+=("$target")
    continue
  fi
  work="$dir/corpus/$target"; mkdir -p "$work"
  dict=(-dict=fuzz/xml.dict); [ -f "fuzz/$target.dict" ] && dict=(-dict="fuzz/$target.dict")
  echo "=== fuzz: $target for ${seconds}s"
  # TARVO_FUZZ_REPORT_VERDICTS: the XML readers' differential target reports a differing verdict
  # (listed below) instead of failing; a crash, a sanitizer report or differing trees still fail.
  # A unit that runs past 60 s is a hang; a shared machine can stall any unit for 20 s or so.
  if ! ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
       UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 TARVO_FUZZ_REPORT_VERDICTS=1 \
       "$exe" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=2048 -max_len=65536 \
         -print_final_stats=1 -artifact_prefix="$dir/artifacts/$target-" "${dict[@]}" \
         "$work" "fuzz/corpus/$target" > "$dir/$target.log" 2>&1; then
    # The report's first lines say what went wrong; the tail gives the stack and the input.
    grep -m 5 -E '(ERROR|CHECK failed|runtime error|SUMMARY):' "$dir/$target.log" || true
    tail -n 60 "$dir/$target.log"
    failed+=("$target")
  else
    grep -E '^(stat::number_of_executed_units|stat::new_units_added|Done)' "$dir/$target.log" || true
  fi
  if grep -q '^verdicts differ' "$dir/$target.log"; then
    echo "=== fuzz: $target: the XML readers differ on these inputs (a finding to look at):"
    grep -B2 '^verdicts differ' "$dir/$target.log" | head -n 30
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "=== fuzz: FAILED: ${failed[*]} (inputs in $dir/artifacts/)" >&2
  exit 1
fi
echo "=== fuzz: all targets passed"
