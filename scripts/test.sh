#!/usr/bin/env bash
# Installs what is missing (every peer the tests use included), builds, and
# runs the whole test suite headless.
#   OSTREL_REQUIRE_PEERS=0   let tests skip when a peer is missing (default: a
#                            missing peer fails the run with its name)
#   OSTREL_SANITIZE=1        build with AddressSanitizer and UBSan into
#                            build-asan and run the suite there
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# The test script installs every peer, so by default none may be missing: a
# green run then always means the emulators, GDAL, qpdf, poppler, the HTTP
# server module, Wine and the shared field data were all used.
export OSTREL_REQUIRE_PEERS="${OSTREL_REQUIRE_PEERS:-1}"
# The test build has its own folder and lighter optimisation, which keeps it
# quick on small machines; build/ stays the program's and the benchmarks'
# build. The benchmarks are built here too, for ctest's bench_smoke, which
# runs each once in its quick mode (on two cores about 4 minutes more to
# build and 2 more to run); OSTREL_TEST_BENCH=0 leaves them out. The
# sanitizer build leaves them out.
BENCH=ON
[ "${OSTREL_TEST_BENCH:-1}" = "0" ] && BENCH=OFF
[ "${OSTREL_SANITIZE:-0}" != "0" ] && BENCH=OFF
CMAKE_ARGS="-DOSTREL_BUILD_BENCH=$BENCH -DCMAKE_CXX_FLAGS_RELEASE=-O1"
if [ "${OSTREL_SANITIZE:-0}" != "0" ]; then
  export OSTREL_BUILD_DIR="${OSTREL_TEST_BUILD_DIR:-build-asan}"
  CMAKE_ARGS="$CMAKE_ARGS -DOSTREL_SANITIZE=ON"
  # Leaks are findings too: the suite runs clean with the leak checker on.
  export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
  export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
else
  export OSTREL_BUILD_DIR="${OSTREL_TEST_BUILD_DIR:-build-test}"
fi
export OSTREL_CMAKE_ARGS="$CMAKE_ARGS ${OSTREL_CMAKE_ARGS:-}"
bash scripts/build.sh
export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
chmod 700 "$XDG_RUNTIME_DIR"
ctest --test-dir "$OSTREL_BUILD_DIR" --output-on-failure -j "${OSTREL_JOBS:-$(nproc)}" --timeout 900
