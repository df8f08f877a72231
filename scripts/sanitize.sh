#!/usr/bin/env bash
# The sanitizer runs named (all three when none is), each in a build directory
# of its own and each ending with ctest's summary; stops at the first that fails.
#   asan: build-asan/  AddressSanitizer + UndefinedBehaviorSanitizer: unit and integration tests
#   tsan: build-tsan/  ThreadSanitizer: the SSH tests (ssh_*)
#   fuzz: build-fuzz/  clang + libFuzzer under ASan and UBSan: each fuzz target for a fixed time
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=true
build_jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
jobs=${CTEST_PARALLEL_LEVEL:-$(nproc)}
((jobs > 4)) && jobs=4
runs=("$@")
((${#runs[@]})) || runs=(asan tsan fuzz)

configure() {  # DIR ARGS…
  local dir=$1
  shift
  cmake -S "$root" -B "$root/$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
}

# The build targets of the tests ctest selects with ARGS in DIR (a test run by a
# script has none), and the helpers every test may start.
test_targets() {  # DIR ARGS…
  local dir=$1
  shift
  comm -12 <(cd "$root/$dir" && ctest -N "$@" | sed -n 's/^ *Test *#[0-9]*: //p' | sort) \
    <(ninja -C "$root/$dir" -t targets all | sed -n 's/^\([^:/]*\): .*/\1/p' | sort)
  echo quorvel-call quorvel-call-testsite test-server
}

asan() {
  # The page tests only run JavaScript; the e2e tests run the shipped program.
  local select=(-L 'unit|integration' -LE e2e -E '^ui_')
  configure build-asan -DQUORVEL_SANITIZE=address
  # shellcheck disable=SC2046
  cmake --build "$root/build-asan" -j "$build_jobs" --target $(test_targets build-asan "${select[@]}")
  (cd "$root/build-asan" && ctest --output-on-failure --timeout 900 -j "$jobs" "${select[@]}")
}

tsan() {
  local select=(-R '^ssh_')
  configure build-tsan -DQUORVEL_SANITIZE=thread
  # shellcheck disable=SC2046
  cmake --build "$root/build-tsan" -j "$build_jobs" --target $(test_targets build-tsan "${select[@]}")
  (cd "$root/build-tsan" && ctest --output-on-failure --timeout 900 -j "$jobs" "${select[@]}")
}

fuzz() {
  CC=clang-16 CXX=clang++-16 configure build-fuzz -DQUORVEL_FUZZ=ON
  cmake --build "$root/build-fuzz" -j "$build_jobs" --target fuzz_targets
  (cd "$root/build-fuzz" && ctest --output-on-failure -j "$jobs" -L fuzz)
}

for run in "${runs[@]}"; do
  case $run in
    asan | tsan | fuzz) "$run" ;;
    *) echo "sanitize.sh: unknown run $run (asan, tsan, fuzz)" >&2; exit 2 ;;
  esac
done
