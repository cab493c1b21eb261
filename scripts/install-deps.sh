#!/usr/bin/env bash
# Installs the Debian packages the project needs. Two sets:
#   the program's: what building and running Ostrel Manager needs (Debian 12
#     main only); scripts/run.sh installs only this set
#     (OSTREL_SKIP_TEST_TOOLS=1);
#   the tests': test framework, the peers the tests read our output with,
#     the Windows cross build under Wine, and the database emulator, which
#     comes from the cloud SDK's apt source (not from Debian).
# Safe to run repeatedly: apt-get skips what is already installed.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

# Installs the missing ones of the named packages.
install_missing() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    # A fresh system often has its own updates running: wait for their lock
    # instead of failing at once.
    local wait=(-o DPkg::Lock::Timeout=600)
    $SUDO apt-get "${wait[@]}" update
    $SUDO apt-get "${wait[@]}" install -y --no-install-recommends "${missing[@]}"
  fi
}

PROGRAM_PKGS=(
  build-essential cmake ninja-build ccache pkg-config git
  qt6-base-dev qt6-base-dev-tools libgl-dev libxkbcommon-dev
  qt6-image-formats-plugins
  qt6-positioning-dev
  qcoro-qt6-dev libquazip1-qt6-dev qtkeychain-qt6-dev
  nlohmann-json3-dev rapidjson-dev zlib1g-dev libjpeg62-turbo-dev libpng-dev libsqlite3-dev libcurl4-openssl-dev libexpat1-dev
  fonts-material-design-icons-iconfont
)
install_missing "${PROGRAM_PKGS[@]}"

# Everything below is for the tests only. Starting the program does not need
# it: scripts/run.sh sets OSTREL_SKIP_TEST_TOOLS.
if [ -n "${OSTREL_SKIP_TEST_TOOLS:-}" ]; then exit 0; fi

TEST_APT_PKGS=(
  libgtest-dev libgmock-dev
  qt6-httpserver-dev qt6-websockets-dev
  libgeographiclib-dev sqlite3
  xvfb xauth
  gdal-bin poppler-utils qpdf libxml2-utils fonts-urw-base35
  # The benchmarks' peers: the test build runs every benchmark once, and a
  # benchmark whose peer is missing fails by name.
  libgdal-dev zip
  mingw-w64 g++-mingw-w64-x86-64 wine wine64 openssl osslsigncode
  openjdk-17-jre-headless
)
install_missing "${TEST_APT_PKGS[@]}"

# The database emulator is not in Debian: it comes from the cloud SDK's apt
# source (https://packages.cloud.google.com/apt, suite cloud-sdk, component
# main). Without that source the tests that need it fail by name (or skip
# with OSTREL_REQUIRE_PEERS=0); everything else still runs.
EMULATOR_PKG=google-cloud-cli-firestore-emulator
if ! dpkg-query -W -f='${Status}' "$EMULATOR_PKG" 2>/dev/null | grep -q "install ok installed"; then
  if apt-cache show "$EMULATOR_PKG" >/dev/null 2>&1; then
    install_missing "$EMULATOR_PKG"
  else
    echo "$EMULATOR_PKG is not available from the configured apt sources." >&2
    echo "Add the cloud SDK's apt source (see README.md, 'Trying it against local emulators') and run this again." >&2
  fi
fi

# Peers the tests read our output with, or serve it from. CI runs with
# OSTREL_REQUIRE_PEERS=1, where a missing one fails the run by name.
TEST_PKGS=(unzip)
# A Node from elsewhere (for example a newer one from NodeSource) counts.
command -v node >/dev/null 2>&1 || TEST_PKGS+=(nodejs)
command -v npm >/dev/null 2>&1 || TEST_PKGS+=(npm)
install_missing "${TEST_PKGS[@]}"

# The identity service emulator for the live link tests: the npm package pinned
# in tools/firebase-emulators (runs offline once installed).
EMU_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tools/firebase-emulators"
# Optional packages are left out: the identity emulator needs none of them,
# and one (a native regular-expression module) compiles C++ from source when
# no prebuilt copy can be fetched, minutes on a small machine.
if [ ! -x "$EMU_DIR/node_modules/.bin/firebase" ]; then
  (cd "$EMU_DIR" && npm ci --no-audit --no-fund --omit=optional)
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
