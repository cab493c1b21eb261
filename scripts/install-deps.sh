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

# Everything below is for the tests only. Starting the program does not need
# it: scripts/run.sh sets OSTREL_SKIP_TEST_TOOLS.
if [ -n "${OSTREL_SKIP_TEST_TOOLS:-}" ]; then exit 0; fi

# Peers the tests read our output with, or serve it from. CI runs with
# OSTREL_REQUIRE_PEERS=1, where a missing one fails the run by name.
TEST_PKGS=(unzip nodejs npm)
missing=()
for p in "${TEST_PKGS[@]}"; do
  # A Node from elsewhere (for example a newer one from NodeSource) counts.
  case "$p" in
    nodejs) command -v node >/dev/null 2>&1 && continue ;;
    npm) command -v npm >/dev/null 2>&1 && continue ;;
  esac
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The identity service emulator for the live link tests: the npm package pinned
# in tools/firebase-emulators (runs offline once installed).
EMU_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tools/firebase-emulators"
if [ ! -x "$EMU_DIR/node_modules/.bin/firebase" ]; then
  (cd "$EMU_DIR" && npm ci --no-audit --no-fund)
fi
# The pinned emulator needs a newer Node than Debian 12's (18). Where the
# system's is older, a Node binary from the npm registry (the package
# node-linux-<arch>, no install scripts) goes beside it in runtime/; the
# emulator launcher puts it first on the emulator's PATH.
NODE_NEEDED=20
NODE_VERSION=22.23.3
node_major=$(node -p 'process.versions.node.split(".")[0]' 2>/dev/null || echo 0)
RUNTIME="$EMU_DIR/runtime"
if [ "$node_major" -lt "$NODE_NEEDED" ] && [ ! -x "$RUNTIME/node_modules/.bin/node" ]; then
  case "$(uname -m)" in
    x86_64) node_arch=x64 ;;
    aarch64) node_arch=arm64 ;;
    *) echo "no Node $NODE_NEEDED+ for $(uname -m) in the npm registry; the identity emulator will not start" >&2; exit 1 ;;
  esac
  mkdir -p "$RUNTIME"
  npm install --no-audit --no-fund --no-save --prefix "$RUNTIME" "node-linux-$node_arch@$NODE_VERSION"
fi
