#!/usr/bin/env bash
# Builds and runs the libFuzzer targets (record, decode, rtp, controller).
#
#   fuzz/run-fuzz.sh smoke
#       Builds build/fuzz and runs each target for SMOKE_SECONDS (30) on its
#       corpus, which it only reads: new inputs go to a temporary folder. Any
#       crash, leak, timeout or failed check fails the run (exit 1), and the
#       input is kept in build/fuzz/smoke-artifacts/<target>/.
#   fuzz/run-fuzz.sh run [target|all] [seconds]
#       Fuzzes each chosen target (default all) for `seconds` (default 600)
#       in build/fuzz/work/<target>, starting from fuzz/corpus/<target>, then
#       merges into fuzz/corpus/<target> the new inputs that reach code the
#       corpus does not. A crash (or leak, timeout, out-of-memory) input
#       is kept as fuzz/corpus/<target>/crash-*, which every later run replays
#       first. FUZZ_JOBS=N runs N fuzzing processes per target (libFuzzer's
#       -jobs and -workers); the logs are in build/fuzz/logs/<target>/.
#   fuzz/run-fuzz.sh build
#       Only configures and builds build/fuzz. With FUZZ_SKIP_BUILD=1, smoke
#       and run use the tree as it is (for several runs at once);
#       FUZZ_BUILD_DIR=build/fuzz-x builds and runs in another folder.
#
# Needs clang and its libFuzzer runtime (Debian: clang libclang-rt-14-dev)
# besides what the library build needs. Each run prints libFuzzer's final
# figures (executions, executions per second, coverage).
set -euo pipefail
cd "$(dirname "$0")/.."

TARGETS=(record decode rtp controller)
BUILD=${FUZZ_BUILD_DIR:-build/fuzz}
SMOKE_SECONDS=${SMOKE_SECONDS:-30}

# Options per target: the decode target's inputs hold several frames of
# the larger formats (L16 at 44100 Hz, stereo).
target_options() {
  case "$1" in
    decode) echo "-max_len=16384" ;;
    *) echo "" ;;
  esac
}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1:check_initialization_order=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

jobs() { nproc 2>/dev/null || echo 2; }

build() {
  # FUZZ_SKIP_BUILD=1: the tree is built already (several runs in parallel).
  if [ "${FUZZ_SKIP_BUILD:-0}" = 1 ]; then return 0; fi
  if ! command -v clang++ >/dev/null; then
    echo "run-fuzz: clang++ is missing (Debian: apt-get install -y clang libclang-rt-14-dev)" >&2
    exit 1
  fi
  echo "== fuzz: configure"
  cmake -S fuzz -B "$BUILD" -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null
  echo "== fuzz: build"
  cmake --build "$BUILD" -j "$(jobs)"
}

check_target() {
  local t
  for t in "${TARGETS[@]}"; do [ "$t" = "$1" ] && return 0; done
  echo "run-fuzz: unknown target '$1' (${TARGETS[*]} or all)" >&2
  exit 2
}

# smoke_one <target>: a bounded run on the committed corpus, read-only.
smoke_one() {
  local target=$1
  local scratch artifacts
  scratch=$(mktemp -d)
  artifacts="$BUILD/smoke-artifacts/$target"
  rm -rf "$artifacts"
  mkdir -p "$artifacts"
  echo "== fuzz: $target for ${SMOKE_SECONDS} s"
  # shellcheck disable=SC2046
  if ! "$BUILD/bin/$target-fuzzer" -max_total_time="$SMOKE_SECONDS" -timeout=20 \
      -print_final_stats=1 -artifact_prefix="$artifacts/" $(target_options "$target") \
      "$scratch" "fuzz/corpus/$target" >"$BUILD/smoke-$target.log" 2>&1; then
    tail -n 60 "$BUILD/smoke-$target.log"
    rm -rf "$scratch"
    echo "== fuzz: $target FAILED; the input is in $artifacts, the log in $BUILD/smoke-$target.log"
    return 1
  fi
  rm -rf "$scratch"
  summary "$BUILD/smoke-$target.log"
}

# summary <log>: the last coverage line and the final figures.
summary() {
  grep -E '^#[0-9]+[[:space:]]+(DONE|pulse|NEW|REDUCE|INITED)' "$1" | tail -n 1 || true
  grep -E '^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' "$1" || true
}

cmd_smoke() {
  build
  local start=$SECONDS failed=0 target
  for target in "${TARGETS[@]}"; do
    smoke_one "$target" || failed=1
  done
  if [ "$failed" -ne 0 ]; then
    echo "== fuzz: smoke run failed"
    exit 1
  fi
  echo "== fuzz: smoke run passed in $((SECONDS - start)) s"
}

# run_one <target> <seconds>: fuzz, keep crashes, merge what is new.
run_one() {
  local target=$1 seconds=$2
  local corpus="$PWD/fuzz/corpus/$target" work="$PWD/$BUILD/work/$target"
  local logs="$PWD/$BUILD/logs/$target" fuzzer="$PWD/$BUILD/bin/$target-fuzzer"
  local fuzzjobs=${FUZZ_JOBS:-1} status=0
  mkdir -p "$work" "$corpus"
  rm -rf "$logs"
  mkdir -p "$logs"
  echo "== fuzz: $target for $seconds s, $fuzzjobs process(es); logs in $logs"
  # Several processes share the working corpus and pick up each other's
  # finds (-reload); each writes its own log, fuzz-<n>.log, in its folder. A
  # process that crashes stops there, with its input kept; the others go on.
  local parallel=()
  [ "$fuzzjobs" -gt 1 ] && parallel=(-jobs="$fuzzjobs" -workers="$fuzzjobs")
  # shellcheck disable=SC2046
  (cd "$logs" && "$fuzzer" -max_total_time="$seconds" -timeout=20 -print_final_stats=1 \
    -artifact_prefix="$corpus/" "${parallel[@]}" $(target_options "$target") \
    "$work" "$corpus" >run.log 2>&1) || status=$?
  # Every kind of failure is kept under one name, so that it is replayed.
  local f
  for f in "$corpus"/leak-* "$corpus"/timeout-* "$corpus"/oom-*; do
    if [ -e "$f" ]; then mv "$f" "$corpus/crash-$(basename "$f")"; fi
  done
  rm -f "$corpus"/slow-unit-*
  for f in "$logs"/run.log "$logs"/fuzz-*.log; do
    if [ -e "$f" ] && grep -q '^stat::' "$f"; then summary "$f"; fi
  done
  # New inputs that reach code the corpus does not (edges only, not hit
  # counts, which keeps the committed corpus small; the working corpus keeps
  # everything).
  # shellcheck disable=SC2046
  "$fuzzer" -merge=1 -use_counters=0 $(target_options "$target") "$corpus" "$work" \
    >"$logs/merge.log" 2>&1 || true
  grep -E 'MERGE-OUTER: [0-9]+ new files' "$logs/merge.log" || true
  if ls "$corpus"/crash-* >/dev/null 2>&1; then
    echo "== fuzz: $target has crash inputs:"
    ls "$corpus"/crash-*
  fi
  return "$status"
}

cmd_run() {
  local which=${1:-all} seconds=${2:-600}
  local chosen=("${TARGETS[@]}")
  if [ "$which" != "all" ]; then
    check_target "$which"
    chosen=("$which")
  fi
  build
  local failed=0 target
  for target in "${chosen[@]}"; do
    run_one "$target" "$seconds" || failed=1
  done
  [ "$failed" -eq 0 ] || { echo "== fuzz: a target failed (see above)"; exit 1; }
}

case "${1:-}" in
  smoke) cmd_smoke ;;
  run) shift; cmd_run "$@" ;;
  build) build ;;
  *)
    echo "usage: fuzz/run-fuzz.sh smoke | run [target|all] [seconds] | build"
    exit 2
    ;;
esac
