#!/usr/bin/env bash
# Build driver for a fresh Debian 12 machine (or this image).
#   ./build.sh demo      install what building needs, build, run the main example
#   ./build.sh test      install what the tests need, build, run the tests (not the slow ones)
#   ./build.sh slow      the slow tests only (suites named *Slow), in the same build
#   ./build.sh sanitize  the tests under AddressSanitizer + UBSan, the slow ones shrunk
#   ./build.sh bench     the benchmarks, built without the tests, each once on --small data
#   ./build.sh fuzz      clang/libFuzzer build; runs the fuzz targets side by side
# Each target installs only the packages it needs, and only when they are
# missing (that needs root or sudo). Settings from the environment:
#   JOBS                parallel compile and test jobs (default: the processor count)
#   ZENDORA_SLOW_SCALE  size factor of the slow tests in the sanitizer run (default 0.05)
#   FUZZ_SECONDS        run time of each fuzz target (default 20)
set -euo pipefail
cmd=${1:-demo}
top=$(cd "$(dirname "$0")" && pwd)
cd "$top"

# Packages by use; a target asks for the groups it needs.
PACKAGES_build="build-essential cmake ninja-build zlib1g-dev libexpat1-dev libjpeg62-turbo-dev"
PACKAGES_test="libgtest-dev libgmock-dev libsqlite3-dev locales python3-minimal"
PACKAGES_bench="libbenchmark-dev libsqlite3-dev sqlite3"
PACKAGES_fuzz="clang libclang-rt-14-dev"
# Collation tests run against these; in CI a missing one fails its tests.
LOCALES="en_US.UTF-8 de_DE.UTF-8 fr_FR.UTF-8 sv_SE.UTF-8 ru_RU.UTF-8"

jobs=${JOBS:-$(nproc 2>/dev/null || echo 4)}

say() { printf '==> %s\n' "$*"; }
# Seconds since a value of $EPOCHREALTIME, to a tenth.
elapsed() { awk -v a="$1" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }'; }
die() { printf 'build.sh: %s\n' "$*" >&2; exit 1; }

# Runs a command as root: directly or through sudo.
as_root() {
  if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi
}

# Whether this run can act as root: as root, or through sudo.
can_be_root() {
  [ "$(id -u)" = 0 ] || command -v sudo >/dev/null 2>&1
}

# Installs the package groups named and, when the word "locales" is among
# them, generates the locales the tests use. Everything missing is found
# first, so a user without root gets one message naming all of it, and an
# administrator one command line that supplies it.
need_setup() {  # package groups..., optionally "locales"
  local wanted="" missing="" group p want_locales=0
  for group in "$@"; do
    if [ "$group" = locales ]; then want_locales=1; continue; fi
    local var="PACKAGES_$group"
    wanted="$wanted ${!var}"
  done
  say "packages: checking$wanted"
  for p in $wanted; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
  done
  local locales="" l lines=""
  if [ "$want_locales" = 1 ]; then
    say "locales: checking $LOCALES"
    for l in $LOCALES; do
      locale -a 2>/dev/null | grep -qx "${l/UTF-8/utf8}" || locales="$locales $l"
    done
    for l in $locales; do lines="$lines '$l UTF-8'"; done
  fi
  [ -z "$missing$locales" ] && return 0
  if ! can_be_root; then
    local what="" how=""
    [ -n "$missing" ] && what="missing packages:$missing" && how="apt-get update && apt-get install -y$missing"
    if [ -n "$locales" ]; then
      what="${what:+$what; }missing locales:$locales"
      how="${how:+$how, then }add the lines$lines to /etc/locale.gen and run locale-gen"
    fi
    die "$what; that needs root, and sudo is not installed. Run ./build.sh as root, or install sudo, or have an administrator run: $how"
  fi
  if [ -n "$missing" ]; then
    say "packages: installing$missing"
    as_root apt-get update
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y $missing
  fi
  if [ -n "$locales" ]; then
    say "locales: generating$locales"
    for l in $locales; do
      grep -q "^$l UTF-8" /etc/locale.gen 2>/dev/null || echo "$l UTF-8" | as_root tee -a /etc/locale.gen >/dev/null
    done
    as_root locale-gen >/dev/null
  fi
}

configure() {  # build dir, cmake arguments...
  local dir=$1; shift
  say "configure $dir: $*"
  cmake -S "$top" -B "$dir" -G Ninja --log-level=WARNING -DZENDORA_WERROR=ON "$@"
}

build() {  # build dir, cmake --build arguments...
  local dir=$1; shift
  say "build $dir ($jobs jobs)"
  cmake --build "$dir" -j "$jobs" "$@"
}

# The tests run with TMPDIR set to a fresh folder of their own; once they
# pass, that folder must be empty: a test that leaves its scratch files
# behind fails the run (they would pile up in /tmp run after run).
run_tests() {  # build dir, what, ctest arguments...
  local dir=$1 what=$2; shift 2
  say "tests in $dir: $what"
  local scratch
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/zendora-tests-XXXXXX")
  # Searchable by all, as /tmp is: a test that gives up root reaches its files.
  chmod 755 "$scratch"
  if ! TMPDIR=$scratch ctest --test-dir "$dir" --progress --output-on-failure --no-tests=error \
      -j "$jobs" "$@"; then
    rm -rf "$scratch"
    die "tests failed in $dir"
  fi
  local left
  left=$(cd "$scratch" && find . -mindepth 1 -maxdepth 2 | sort | head -n 20)
  rm -rf "$scratch"
  [ -z "$left" ] || die "the tests left files in their temporary folder (first ones):
$left"
  say "tests in $dir left nothing in their temporary folder"
}

test_build() {  # the optimised build with the tests, in build/
  need_setup build test locales
  configure build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZENDORA_TESTS=ON
  build build
}

case "$cmd" in
  demo)
    need_setup build
    # A fresh build folder leaves the tests out, so the demo needs no test
    # packages; one that ./build.sh test has configured keeps them.
    tests=()
    [ -f build/CMakeCache.txt ] || tests=(-DZENDORA_TESTS=OFF)
    configure build -DCMAKE_BUILD_TYPE=RelWithDebInfo "${tests[@]}"
    build build --target zenplug zsql csvcat
    say "run build/examples/zendora_demo"
    (cd build/examples && ./zendora_demo)
    say "demo: done; Zenplug is build/libzenplug.so, the examples build/examples/zsql and csvcat"
    ;;
  test)
    test_build
    run_tests build "all but the slow ones (./build.sh slow runs those)" -E 'Slow\.'
    say "test: all tests passed in build/"
    ;;
  slow)
    test_build
    run_tests build "the slow ones" -R 'Slow\.'
    say "slow: all slow tests passed in build/"
    ;;
  sanitize)
    need_setup build test locales
    configure build-asan -DCMAKE_BUILD_TYPE=Debug -DZENDORA_SANITIZE=ON -DZENDORA_TESTS=ON
    build build-asan
    scale=${ZENDORA_SLOW_SCALE:-0.05}
    ZENDORA_SLOW_SCALE=$scale ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
      UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
      run_tests build-asan "all, the slow ones at ZENDORA_SLOW_SCALE=$scale"
    say "sanitize: all tests passed under AddressSanitizer and UBSan in build-asan/"
    ;;
  bench)
    need_setup build bench
    configure build-bench -DCMAKE_BUILD_TYPE=Release -DZENDORA_BENCH=ON -DZENDORA_TESTS=OFF
    build build-bench
    shopt -s nullglob
    benches=(build-bench/bench/*_bench)
    [ ${#benches[@]} -gt 0 ] || die "no benchmark was built"
    # Each --small run (ours and its peer) is meant to take 10 s at most.
    for b in "${benches[@]}"; do
      say "bench $(basename "$b") --small"
      start=$EPOCHREALTIME
      "$b" --small
      say "bench $(basename "$b") --small took $(elapsed "$start") s"
    done
    say "bench: ${#benches[@]} benchmarks ran on small data and agreed with their peers"
    ;;
  fuzz)
    need_setup build fuzz
    CC=clang CXX=clang++ configure build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZENDORA_FUZZ=ON
    build build-fuzz
    shopt -s nullglob
    targets=(build-fuzz/tests/fuzz/*_fuzz)
    [ ${#targets[@]} -gt 0 ] || die "no fuzz target was built"
    # Each target's log, the inputs it finds (work-NAME, thrown away) and any
    # crash, leak or timeout input (artifacts/) stay inside the build folder.
    run=build-fuzz/fuzz-run
    rm -rf "$run"
    mkdir -p "$run/artifacts"
    pids=()
    # The targets write every input's files from in-memory images and sync
    # and read them several times: on a disk the syncs alone hold a target
    # to a few inputs a second, so their scratch folders go in memory
    # (/dev/shm) where the system has it.
    scratch=""
    if [ -d /dev/shm ] && [ -w /dev/shm ]; then
      scratch=$(mktemp -d /dev/shm/zendora-fuzz-XXXXXX)
      export TMPDIR=$scratch
    fi
    cleanup() {
      local pid
      for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
      rm -rf "$run"/work-*
      [ -z "$scratch" ] || rm -rf "$scratch"
    }
    trap cleanup EXIT
    trap 'exit 130' INT TERM
    seconds=${FUZZ_SECONDS:-20}
    say "fuzz ${#targets[@]} targets side by side, $seconds s each"
    for f in "${targets[@]}"; do
      name=$(basename "$f" _fuzz)
      mkdir -p "$run/work-$name"
      "$f" -max_total_time="$seconds" -timeout=10 -artifact_prefix="$run/artifacts/$name-" \
        "$run/work-$name" "$top/tests/fuzz/corpus/$name" >"$run/$name.log" 2>&1 &
      pids+=($!)
    done
    failed=0
    for i in "${!targets[@]}"; do
      name=$(basename "${targets[$i]}" _fuzz)
      if wait "${pids[$i]}"; then
        echo "fuzz $name: $(grep -E '^#[0-9]+' "$run/$name.log" | tail -n 1)"
      else
        echo "fuzz $name FAILED; its whole report ($run/$name.log):"
        cat "$run/$name.log"
        failed=1
      fi
    done
    pids=()
    [ "$failed" = 0 ] || die "fuzzing found a failure; the inputs are in $run/artifacts/"
    say "fuzz: ${#targets[@]} targets ran $seconds s each without a failure"
    ;;
  *)
    echo "usage: $0 demo|test|slow|sanitize|bench|fuzz" >&2
    exit 2
    ;;
esac
