#!/usr/bin/env bash
# Runs one fuzz target with libFuzzer for a given time:  scripts/fuzz.sh TARGET SECONDS
# (without arguments it lists the targets). The targets are built with clang 16 under
# AddressSanitizer and UndefinedBehaviorSanitizer in build/fuzz; clang, its libFuzzer
# runtime and lld are installed on demand (scripts/deps.sh --fuzz).
#
# The run starts from the seeds in tests/fuzz/corpus/TARGET/ and keeps the inputs it
# finds in build/fuzz/corpus/TARGET/ (the seeds in the repository stay as they are). A
# crash, a sanitizer report or a failed check stops the run with a failing status and
# leaves the input in build/fuzz/artifacts/TARGET/. Mend the fault, then copy that input
# into tests/fuzz/corpus/TARGET/: the C++ test suite replays every corpus file through
# the same target (FuzzCorpus.ReplaysEveryInput), so the input stays fixed.
#
# Adding a target for a new reader of outside input:
#   1. Write tests/fuzz/<name>_fuzz.cpp holding
#        #include "fuzz_target.hpp"
#        KIV_FUZZ_TARGET(<name>) { /* feed `input` (std::string_view) to the reader */ }
#      Check the reader's promises with kiv::fuzz::check(condition, "what holds"); for
#      a reader with a writer, check that what was read writes back and reads back equal.
#   2. Put a few small seed inputs (valid and invalid ones) in tests/fuzz/corpus/<name>/.
#   3. Re-run cmake: the target is globbed into the C++ tests and into the fuzz build
#      (fuzz_<name>); the replay test fails when a target has no seeds or a corpus folder
#      no target.
#   4. Run it:  scripts/fuzz.sh <name> 60
set -euo pipefail
export PIP_ROOT_USER_ACTION=ignore PIP_DISABLE_PIP_VERSION_CHECK=1
cd "$(dirname "$0")/.."

targets=$(cd tests/fuzz && ls -1 ./*_fuzz.cpp | sed -e 's|^\./||' -e 's|_fuzz\.cpp$||')
if [ $# -ne 2 ]; then
  echo "usage: scripts/fuzz.sh TARGET SECONDS" >&2
  echo "targets:" $targets >&2
  exit 2
fi
target=$1
seconds=$2
if ! grep -qx "$target" <<<"$targets"; then
  echo "unknown fuzz target '$target'; targets:" $targets >&2
  exit 2
fi

scripts/deps.sh --fuzz

build_dir=build/fuzz
# The g++ build holds our code to its warnings; clang's own warnings show here but do not
# stop a fuzz run. libstdc++ 12's <expected> needs the C++20 concepts macro that clang 16
# does not set.
flags="-U__cpp_concepts -D__cpp_concepts=202002L -fno-omit-frame-pointer"
flags+=" -fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=all"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined -fuse-ld=lld-16" \
  -DKIV_BUILD_MODULE=OFF -DKIV_BUILD_TESTS=OFF -DKIV_BUILD_FUZZ=ON -DKIV_WARNINGS_AS_ERRORS=OFF >/dev/null
cmake --build "$build_dir" --target "fuzz_$target" -j "$(nproc)"

work="$build_dir/corpus/$target"
artifacts="$build_dir/artifacts/$target"
mkdir -p "$work" "$artifacts"
# A slow input counts as a failure too: every reader must stay linear.
"$build_dir/fuzz_$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
  -artifact_prefix="$artifacts/" "$work" "tests/fuzz/corpus/$target"
