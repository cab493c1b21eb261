#!/usr/bin/env bash
# Installs every Debian package the project needs to build, run and test.
# Safe to run repeatedly: apt-get skips what is already installed.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
PKGS=(
  build-essential cmake ninja-build ccache pkg-config git
  qt6-base-dev qt6-base-dev-tools libgl-dev libxkbcommon-dev
  qt6-positioning-dev qt6-httpserver-dev qt6-websockets-dev
  qcoro-qt6-dev libquazip1-qt6-dev qtkeychain-qt6-dev
  nlohmann-json3-dev libgeographiclib-dev zlib1g-dev libsqlite3-dev sqlite3 rapidjson-dev
  libgtest-dev libgmock-dev
  xvfb xauth
  gdal-bin poppler-utils qpdf libxml2-utils
  mingw-w64 g++-mingw-w64-x86-64 wine wine64
  fonts-material-design-icons-iconfont fonts-urw-base35
  openjdk-17-jre-headless google-cloud-cli-firestore-emulator
)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The identity service emulator for the live link tests (npm package pinned in
# tools/firebase-emulators; runs offline once installed). Without npm those
# tests are skipped with a message. Starting the program does not need it:
# scripts/run.sh sets OSTREL_SKIP_TEST_TOOLS.
if [ -n "${OSTREL_SKIP_TEST_TOOLS:-}" ]; then exit 0; fi
EMU_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tools/firebase-emulators"
if command -v npm >/dev/null 2>&1 && [ -f "$EMU_DIR/package-lock.json" ] && [ ! -x "$EMU_DIR/node_modules/.bin/firebase" ]; then
  (cd "$EMU_DIR" && npm ci --no-audit --no-fund)
fi
