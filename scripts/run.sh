#!/usr/bin/env bash
# Installs only what the program needs (the program set of
# scripts/install-deps.sh), builds only the program (no tests, no benchmarks)
# and starts Ostrel Manager.
set -euo pipefail
cd "$(dirname "$0")/.."
OSTREL_SKIP_TEST_TOOLS=1 bash scripts/install-deps.sh
BUILD_DIR="${OSTREL_BUILD_DIR:-build}"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
export CCACHE_NOHASHDIR=1
# No tests and no benchmarks: their libraries are not installed here.
# shellcheck disable=SC2086
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOSTREL_BUILD_TESTS=OFF -DOSTREL_BUILD_BENCH=OFF \
  ${OSTREL_CMAKE_ARGS:-}
# The program and the app library it loads from data/; nothing else.
cmake --build "$BUILD_DIR" -j "${OSTREL_JOBS:-$(nproc)}" --target ostrel_manager
exec "$BUILD_DIR/out/ostrel_manager" "$@"
