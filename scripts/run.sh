#!/usr/bin/env bash
# Installs what the program needs, builds only the program (no tests, no
# benchmarks) and starts Ostrel Manager.
set -euo pipefail
cd "$(dirname "$0")/.."
OSTREL_SKIP_TEST_TOOLS=1 bash scripts/install-deps.sh
BUILD_DIR="${OSTREL_BUILD_DIR:-build}"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
export CCACHE_NOHASHDIR=1
# shellcheck disable=SC2086
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release ${OSTREL_CMAKE_ARGS:-}
# The program and the app library it loads from data/; nothing else.
cmake --build "$BUILD_DIR" -j "${OSTREL_JOBS:-$(nproc)}" --target ostrel_manager
exec "$BUILD_DIR/out/ostrel_manager" "$@"
