#!/usr/bin/env bash
# p11-kit in the standard client profile: the module registered for the
# user alone (~/.config/pkcs11/modules, as `make install-user` does), shown
# by p11-kit list-modules with its printable serial number, and used through
# p11-kit-proxy.so by pkcs11-tool to generate a key pair and sign. p11-kit
# reads no user registration for root, so as root the script runs itself as
# nobody, in a throwaway HOME that nobody owns.
# With the sanitizer runtime preloaded, libp11-kit deadlocks on glibc's
# locale lock (in p11-kit-trust's constructor and at exit), with or without
# this module: the flow is skipped there (exit 77, ctest's skip code).
if [ -n "${TESSERA_CLIENT_PRELOAD:-}" ]; then
    echo "p11-kit: skipped, libp11-kit deadlocks with the sanitizer runtime preloaded"
    exit 77
fi
if [ "$(id -u)" -eq 0 ]; then
    exec setpriv --reuid=nobody --regid=nogroup --clear-groups -- "$0" "$@"
fi
CLIENT_NAME=p11-kit
source "$(dirname "$0")/common.sh" "$1"

PROXY=$(find /usr/lib -name p11-kit-proxy.so | head -n1)
[ -n "$PROXY" ] || { echo "$CLIENT_NAME: p11-kit-proxy.so is not installed" >&2; exit 1; }
mkdir -p "$HOME/.config/pkcs11/modules"
printf 'module: %s\ncritical: no\n' "$MODULE" >"$HOME/.config/pkcs11/modules/tessera.module"

step "p11-kit list-modules" p11-kit list-modules
expect "p11-kit list-modules" "token: $TOKEN_LABEL"
# The serial as the module itself reports it, in p11-kit's listing.
SERIAL=$(token_serial)
[[ "$SERIAL" =~ ^[0-9A-F]{16}$ ]] || fail "the serial number \"$SERIAL\" is not 16 hex digits"
client p11-kit list-modules || fail "p11-kit list-modules"
expect "p11-kit list-modules" "serial-number: $SERIAL"

proxy() { step "$1" pkcs11-tool --module "$PROXY" --token-label "$TOKEN_LABEL" "${@:2}"; }
proxy "key pair generation through the proxy" --login --pin $PIN --keypairgen --key-type rsa:2048 \
    -m RSA-PKCS-KEY-PAIR-GEN --id $KEY_ID --label c1
proxy "reading the public key through the proxy" --read-object --type pubkey --id $KEY_ID -o c1-pub.der
openssl pkey -pubin -inform der -in c1-pub.der -out c1-pub.pem
head -c 100 /dev/urandom >d100
proxy "signing through the proxy" --login --pin $PIN --sign -m SHA256-RSA-PKCS --id $KEY_ID -i d100 -o d100.sig
openssl dgst -sha256 -verify c1-pub.pem -signature d100.sig d100 >"$STEP_LOG" 2>&1 || fail "openssl dgst -verify"

echo "p11-kit: module registered for $(id -un), listed with serial $SERIAL, key pair generated and signature verified through p11-kit-proxy.so"
