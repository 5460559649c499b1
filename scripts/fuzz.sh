#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time,
# starting from the seed corpus in tests/fuzz/corpus. A crash, a sanitizer
# report or a broken invariant fails the run; the input that did it is kept
# in build/fuzz/artifacts.
#   fuzz.sh [SECONDS]   seconds per target (default 60)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-60}"

bash "$here/scripts/setup.sh" --test
cd "$here"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j2

build="$here/build/fuzz"
mkdir -p "$build/artifacts"
for target in parse_answer key_handler http_answer; do
  # Found inputs go to a scratch corpus; the seeds in the repository stay as they are.
  work="$build/corpus/$target"
  mkdir -p "$work"
  dictionary=()
  case "$target" in
    parse_answer) dictionary=(-dict="$here/tests/fuzz/answer.dict") ;;
    http_answer) dictionary=(-dict="$here/tests/fuzz/http_answer.dict") ;;
  esac
  echo "fuzzing $target for ${seconds}s"
  "$build/tests/fuzz/chatglot_fuzz_$target" "${dictionary[@]}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" "$work" "$here/tests/fuzz/corpus/$target"
done
