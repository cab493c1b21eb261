#!/usr/bin/env bash
# Configures and builds the whole project into build/ with every core.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${OSTREL_BUILD_DIR:-build}"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
# Hits across clones in other folders: paths are hashed relative to here.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
export CCACHE_NOHASHDIR=1
# shellcheck disable=SC2086
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release ${OSTREL_CMAKE_ARGS:-}
cmake --build "$BUILD_DIR" -j "${OSTREL_JOBS:-$(nproc)}"
