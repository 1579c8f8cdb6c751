#!/usr/bin/env bash
# Build driver for a fresh Debian 12 machine (or this image).
#   ./build.sh demo      install what is missing, build, run the main example
#   ./build.sh test      install what is missing, build, run the whole test suite
#   ./build.sh sanitize  the test suite again under AddressSanitizer + UBSan
#   ./build.sh bench     build the benchmarks and run each once on small data
#   ./build.sh fuzz      clang/libFuzzer build; runs each fuzz target briefly
set -euo pipefail
cmd=${1:-demo}
top=$(cd "$(dirname "$0")" && pwd)
cd "$top"

PACKAGES="build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev \
zlib1g-dev libexpat1-dev libjpeg62-turbo-dev libgtest-dev libgmock-dev \
libbenchmark-dev libsqlite3-dev sqlite3 locales"
# Collation tests run against these; anything else falls back to byte order.
LOCALES="en_US.UTF-8 de_DE.UTF-8 fr_FR.UTF-8 sv_SE.UTF-8 ru_RU.UTF-8"

as_root() {
  if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi
}

install_missing() {
  local missing=""
  for p in $PACKAGES; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
  done
  if [ -n "$missing" ]; then
    as_root apt-get update
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y $missing
  fi
  local want=""
  for l in $LOCALES; do
    local norm
    norm=$(echo "$l" | sed 's/UTF-8/utf8/')
    locale -a 2>/dev/null | grep -qx "$norm" || want="$want $l"
  done
  if [ -n "$want" ]; then
    for l in $want; do
      grep -q "^$l UTF-8" /etc/locale.gen 2>/dev/null || echo "$l UTF-8" | as_root tee -a /etc/locale.gen >/dev/null
    done
    as_root locale-gen >/dev/null
  fi
}

jobs=$(nproc 2>/dev/null || echo 4)

configure() {  # dir, extra cmake args...
  local dir=$1; shift
  cmake -S "$top" -B "$dir" -G Ninja "$@" >/dev/null
}

run_tests() {  # build dir
  ctest --test-dir "$1" --output-on-failure --no-tests=error -j "$jobs"
}

case "$cmd" in
  demo)
    install_missing
    configure build -DCMAKE_BUILD_TYPE=RelWithDebInfo
    cmake --build build -j "$jobs"
    if [ -x build/examples/zendora_demo ]; then
      (cd build/examples && ./zendora_demo)
    else
      echo "engine library built: $(ls build/libzenplug.so)"
    fi
    ;;
  test)
    install_missing
    configure build -DCMAKE_BUILD_TYPE=RelWithDebInfo
    cmake --build build -j "$jobs"
    run_tests build
    ;;
  sanitize)
    install_missing
    configure build-asan -DCMAKE_BUILD_TYPE=Debug -DZENDORA_SANITIZE=ON
    cmake --build build-asan -j "$jobs"
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
      run_tests build-asan
    ;;
  bench)
    install_missing
    configure build-bench -DCMAKE_BUILD_TYPE=Release -DZENDORA_BENCH=ON
    cmake --build build-bench -j "$jobs"
    shopt -s nullglob
    for b in build-bench/bench/*_bench; do
      echo "== $b (small)"
      "$b" --small
    done
    ;;
  fuzz)
    install_missing
    CC=clang CXX=clang++ configure build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZENDORA_FUZZ=ON
    cmake --build build-fuzz -j "$jobs"
    shopt -s nullglob
    for f in build-fuzz/tests/fuzz/*_fuzz; do
      name=$(basename "$f" _fuzz)
      corpus="$top/tests/fuzz/corpus/$name"
      work=$(mktemp -d)
      echo "== fuzz $name"
      "$f" -max_total_time="${FUZZ_SECONDS:-20}" -timeout=10 "$work" "$corpus" 2>&1 | tail -n 3
      rm -rf "$work"
    done
    ;;
  *)
    echo "usage: $0 demo|test|sanitize|bench|fuzz" >&2
    exit 2
    ;;
esac
