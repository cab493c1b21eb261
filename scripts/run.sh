#!/usr/bin/env bash
# Installs what is missing, builds, and starts Ostrel Manager.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
exec "${OSTREL_BUILD_DIR:-build}/out/ostrel_manager" "$@"
