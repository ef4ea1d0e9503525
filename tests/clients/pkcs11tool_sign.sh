#!/usr/bin/env bash
# Signatures and digests with OpenSC's pkcs11-tool on a fresh key set: an
# RSA 2048 pair generated under the ID "rsa1#1" (727361312331), SHA256-RSA-PKCS
# signatures of a 100-byte file (one C_Sign) and a 5000-byte file (C_SignUpdate
# and C_SignFinal) that OpenSSL verifies with the public key read back, and
# SHA-256 and SM3 digests (C_DigestUpdate and C_DigestFinal) that equal
# sha256sum's and OpenSSL's. The token offers cryptographic calls in
# read/write sessions only, hence --session-rw.
set -euo pipefail
MODULE="$1"
# A sanitized module needs the sanitizer runtimes loaded into pkcs11-tool
# first (the test sets TESSERA_CLIENT_PRELOAD in a sanitizer build).
PRELOAD="${TESSERA_CLIENT_PRELOAD:-}"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export HOME="$WORK/home"
unset XDG_DATA_HOME
mkdir -p "$HOME"
cd "$WORK"

ID=727361312331
tool() {
    env LD_PRELOAD="$PRELOAD" ASAN_OPTIONS=detect_leaks=0 pkcs11-tool --module "$MODULE" "$@" 2>"$WORK/stderr"
}
fail() { echo "pkcs11-tool: $*" >&2; cat "$WORK/stderr" >&2; exit 1; }
hexof() { od -An -v -tx1 "$1" | tr -d " \n"; }

tool --login --pin 908172 --keypairgen --key-type rsa:2048 -m RSA-PKCS-KEY-PAIR-GEN --id $ID --label rsa1 \
    >keygen.out || fail "key pair not generated"
tool --read-object --type pubkey --id $ID -o pub.der >/dev/null || fail "public key not read"
openssl pkey -pubin -inform DER -in pub.der -out pub.pem

for size in 100 5000; do
    head -c $size /dev/urandom >data$size
    tool --login --pin 908172 --session-rw --sign -m SHA256-RSA-PKCS --id $ID -i data$size -o sig$size \
        >/dev/null || fail "no signature of $size bytes"
    [ "$(stat -c %s sig$size)" -eq 256 ] || fail "signature of $size bytes is $(stat -c %s sig$size) bytes"
    openssl dgst -sha256 -verify pub.pem -signature sig$size data$size | grep -qx "Verified OK" ||
        fail "OpenSSL does not verify the signature of $size bytes"
done

head -c 1 /dev/urandom >h1
head -c 64 /dev/urandom >h64
head -c $((1048576 + 7)) /dev/urandom >hbig
for f in h1 h64 hbig; do
    tool --session-rw --hash -m SHA256 -i $f -o $f.sha256 >/dev/null || fail "no SHA-256 of $f"
    [ "$(hexof $f.sha256)" = "$(sha256sum $f | cut -d' ' -f1)" ] || fail "SHA-256 of $f differs"
    tool --session-rw --hash -m 0x10005 -i $f -o $f.sm3 >/dev/null || fail "no SM3 of $f"
    [ "$(hexof $f.sm3)" = "$(openssl dgst -sm3 -r $f | cut -d' ' -f1)" ] || fail "SM3 of $f differs"
done
echo "pkcs11-tool: RSA 2048 signatures of 100 and 5000 bytes verified by OpenSSL, SHA-256 and SM3 digests equal"
