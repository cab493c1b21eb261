#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite headless.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# The test build has its own folder: lighter optimisation and no benchmarks
# keep it quick on small machines; build/ stays the program's and the
# benchmarks' build.
export OSTREL_BUILD_DIR="${OSTREL_TEST_BUILD_DIR:-build-test}"
export OSTREL_CMAKE_ARGS="-DOSTREL_BUILD_BENCH=OFF -DCMAKE_CXX_FLAGS_RELEASE=-O1"
bash scripts/build.sh
export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
chmod 700 "$XDG_RUNTIME_DIR"
ctest --test-dir "$OSTREL_BUILD_DIR" --output-on-failure -j "${OSTREL_JOBS:-$(nproc)}" --timeout 600
