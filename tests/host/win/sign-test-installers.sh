#!/usr/bin/env bash
# Makes the installers the signature suite checks, in <folder>:
#   root.der          a throw-away root certificate (the test puts it among
#                     the Wine prefix's trusted roots, nowhere else)
#   signed_setup.exe  <program.exe> signed by a code-signing certificate of
#                     that root
#   changed_setup.exe the same signed file with one byte of its headers changed
# The keys are made afresh for each run and never leave <folder>.
#   sign-test-installers.sh <folder> <program.exe>
# Exits 77 (ctest's skip code) when openssl, osslsigncode or the program is
# missing; with OSTREL_REQUIRE_PEERS set (CI) that fails the run instead.
set -u
folder=${1:?folder}
program=${2:-}

missing_peer() {
  if [ -n "${OSTREL_REQUIRE_PEERS:-}" ] && [ "${OSTREL_REQUIRE_PEERS}" != "0" ]; then
    echo "FAIL: missing peer $1 (OSTREL_REQUIRE_PEERS is set; scripts/install-deps.sh installs it)"
    exit 1
  fi
  echo "SKIP: missing peer $1"
  exit 77
}
command -v openssl >/dev/null 2>&1 || missing_peer "openssl (apt-get install openssl)"
command -v osslsigncode >/dev/null 2>&1 || missing_peer "osslsigncode (apt-get install osslsigncode)"
if [ -z "$program" ] || [ ! -f "$program" ]; then
  missing_peer "mingw-w64: the Windows layer was not cross-built (apt-get install g++-mingw-w64-x86-64)"
fi

rm -rf "$folder"
mkdir -p "$folder" || exit 1
keys=$(mktemp -d)
trap 'rm -rf "$keys"' EXIT
cat >"$keys/ext.cnf" <<'CNF'
[root]
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign,cRLSign
subjectKeyIdentifier=hash
[publisher]
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=codeSigning
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
CNF
fail() { echo "FAIL: $1"; exit 1; }
openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=Ostrel Test Root" \
  -keyout "$keys/root.key" -out "$keys/root.pem" -config "$keys/ext.cnf" -extensions root \
  -batch >/dev/null 2>&1 || fail "could not make the root certificate"
openssl req -newkey rsa:2048 -nodes -subj "/CN=Ostrel Test Publisher" \
  -keyout "$keys/publisher.key" -out "$keys/publisher.csr" -batch >/dev/null 2>&1 \
  || fail "could not make the publisher's request"
openssl x509 -req -in "$keys/publisher.csr" -CA "$keys/root.pem" -CAkey "$keys/root.key" -CAcreateserial \
  -days 30 -extfile "$keys/ext.cnf" -extensions publisher -out "$keys/publisher.pem" >/dev/null 2>&1 \
  || fail "could not make the publisher's certificate"
openssl x509 -in "$keys/root.pem" -outform DER -out "$folder/root.der" || fail "could not write the root"
osslsigncode sign -certs "$keys/publisher.pem" -key "$keys/publisher.key" -h sha256 \
  -in "$program" -out "$folder/signed_setup.exe" >/dev/null || fail "osslsigncode could not sign $program"
# One letter of the DOS stub's text: inside the headers the signature's
# digest covers, so the file stays a well-formed, still-signed program.
cp "$folder/signed_setup.exe" "$folder/changed_setup.exe" || fail "could not copy the signed file"
at=$(grep -obUa -m1 'This program' "$folder/changed_setup.exe" | head -n1 | cut -d: -f1)
[ -n "$at" ] || fail "no DOS stub text in $program"
printf 't' | dd of="$folder/changed_setup.exe" bs=1 seek="$at" conv=notrunc status=none \
  || fail "could not change the signed copy"
echo "signed installers ready: $folder"
