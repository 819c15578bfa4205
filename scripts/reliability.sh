#!/usr/bin/env bash
# Reliability checks, after the ordinary build and tests (scripts/test.sh):
#  1. the whole project built with clang under AddressSanitizer,
#     UndefinedBehaviorSanitizer and LeakSanitizer, and its whole test suite;
#  2. every fuzz target run for a bounded time from its committed corpus;
#  3. valgrind memcheck over the logic test binaries of the ordinary build.
# Any sanitizer report, fuzz finding or memcheck error fails the script.
# FUZZ_SECONDS sets the time per fuzz target (default 60); PLAIN_BUILD the
# ordinary build folder that memcheck runs from (default build).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bash scripts/setup.sh
jobs=$(nproc)
fuzz_seconds=${FUZZ_SECONDS:-60}
plain=${PLAIN_BUILD:-build}

sanitizers="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
# Qt, fontconfig and the X libraries are not instrumented; only leaks from
# inside them are suppressed, never ours.
# Our buffers report a failed allocation as their own error, so the
# allocator returns null as malloc does instead of aborting.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1:detect_stack_use_after_return=1
export LSAN_OPTIONS=suppressions=$root/scripts/lsan_qt.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

echo "== sanitizer build and tests (build-asan)"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS="$sanitizers -O1" \
  -DCMAKE_EXE_LINKER_FLAGS="$sanitizers" > /dev/null
cmake --build build-asan
QT_QPA_PLATFORM=offscreen ctest --test-dir build-asan --output-on-failure -j "$jobs"

echo "== fuzz build (build-fuzz)"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUILLANE_BUILD_TESTS=OFF \
  -DQUILLANE_BUILD_FUZZERS=ON -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS="$sanitizers -fsanitize=fuzzer-no-link -O1" \
  -DCMAKE_EXE_LINKER_FLAGS="$sanitizers" > /dev/null
cmake --build build-fuzz --target fuzzers

# Fuzzing trades the stack-use-after-return check for speed; the rest stays.
fuzz_asan_options=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1

# Each target starts from its committed corpus and writes what it finds into
# a scratch corpus; a crash leaves its input in build-fuzz/findings/<target>/
# for the corpus. The targets run side by side, one core each.
# The longest input worth trying per target: a little more than its largest
# seed, so the search spends its time on the fields rather than on length.
max_len_of() {
  case $1 in
    integer_text_fuzzer) echo 64 ;;
    text_lines_fuzzer) echo 4096 ;;
    book_fuzzer) echo 131072 ;;
    *) echo 65536 ;;
  esac
}

# The longest one input may take before it counts as a hang: the largest
# BMP a picture may hold takes about 30 s to import under the sanitizers.
timeout_of() {
  case $1 in
    bmp_import_fuzzer) echo 90 ;;
    *) echo 20 ;;
  esac
}

fuzz_one() {
  local name=$1
  local seeds=fuzz/corpus/$name work=build-fuzz/runs/$name
  rm -rf "$work" && mkdir -p "$work/corpus" "build-fuzz/findings/$name"
  local dict=()
  [ -f "fuzz/$name.dict" ] && dict=(-dict="fuzz/$name.dict")
  ASAN_OPTIONS=$fuzz_asan_options build-fuzz/fuzz/$name "${dict[@]}" \
    -max_total_time="$fuzz_seconds" -timeout="$(timeout_of "$name")" \
    -rss_limit_mb=3072 -max_len="$(max_len_of "$name")" -print_final_stats=1 \
    -artifact_prefix="build-fuzz/findings/$name/" "$work/corpus" "$seeds" > "$work/log" 2>&1
}

echo "== fuzzing, ${fuzz_seconds}s per target"
targets=()
for f in build-fuzz/fuzz/*_fuzzer; do [ -x "$f" ] && [ -f "$f" ] && targets+=("$(basename "$f")"); done
pids=()
for t in "${targets[@]}"; do
  fuzz_one "$t" &
  pids+=($!)
done

echo "== valgrind memcheck over the logic tests and the corpus replays ($plain)"
[ -d "$plain" ] || bash scripts/build.sh "$plain"
# Each binary with what it runs on; the replays show memcheck every seed and
# past finding, which ASan cannot check for pixels left unset.
memcheck_runs=(
  "$plain/tests/formats/formats_tests --gtest_brief=1"
  "$plain/tests/composer/composer_logic_tests --gtest_brief=1"
  "$plain/tests/bookview/bookview_logic_tests --gtest_brief=1"
  "$plain/tests/reliability/reliability_tests --gtest_brief=1"
)
for t in "${targets[@]}"; do
  memcheck_runs+=("$plain/tests/reliability/${t}_replay fuzz/corpus/$t")
done
memcheck_pids=()
memcheck_logs=()
for run in "${memcheck_runs[@]}"; do
  read -r binary _ <<< "$run"
  if [ ! -x "$binary" ]; then
    echo "memcheck: $binary is not built"; exit 1
  fi
  log="$binary.memcheck.log"
  # shellcheck disable=SC2086
  valgrind --quiet --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite \
    $run > "$log" 2>&1 &
  memcheck_pids+=($!)
  memcheck_logs+=("$log")
done

memcheck_failed=0
for i in "${!memcheck_pids[@]}"; do
  if wait "${memcheck_pids[$i]}"; then
    echo "memcheck clean: ${memcheck_runs[$i]}"
  else
    echo "memcheck FAILED: ${memcheck_runs[$i]}"; cat "${memcheck_logs[$i]}"; memcheck_failed=1
  fi
done

fuzz_failed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if ! wait "${pids[$i]}"; then
    echo "FINDING in $t:"; tail -n 60 "build-fuzz/runs/$t/log"; fuzz_failed=1
  fi
  runs=$(grep -Eo 'stat::number_of_executed_units:[[:space:]]*[0-9]+' "build-fuzz/runs/$t/log" | awk '{print $2}')
  speed=$(grep -Eo 'stat::average_exec_per_sec:[[:space:]]*[0-9]+' "build-fuzz/runs/$t/log" | awk '{print $2}')
  echo "fuzz $t: ${runs:-?} executions, ${speed:-?} exec/s"
done

[ "$memcheck_failed" -eq 0 ] && [ "$fuzz_failed" -eq 0 ]
echo "reliability: sanitizers, fuzzing and memcheck clean"
