#!/usr/bin/env bash
# A key pair generated, read and deleted with OpenSC's pkcs11-tool on a
# fresh key set: RSA 2048 under the ID "key1#2" (6b6579312332), its public
# key read back as 2048 bits, an unwrap of a secret key refused without a
# trace in the token folder, then both halves deleted and only the token
# file left.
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

ID=6b6579312332
TOKEN_DIR="$HOME/.local/share/QYRA/PKCS11/KeySet_Velmoray/QYRAPkcs11DefaultKey"
tool() {
    env LD_PRELOAD="$PRELOAD" ASAN_OPTIONS=detect_leaks=0 pkcs11-tool --module "$MODULE" "$@" 2>"$WORK/stderr"
}
fail() { echo "pkcs11-tool: $*" >&2; cat "$WORK/stderr" >&2; exit 1; }
folder_state() { (cd "$TOKEN_DIR" && ls -A | sort && cat .config ./* | sha1sum); }

# C_GetMechanismInfo is refused by the token, so the mechanism is named.
tool --login --pin 908172 --keypairgen --key-type rsa:2048 -m RSA-PKCS-KEY-PAIR-GEN --id $ID --label demo \
    >keygen.out || fail "key pair not generated"
grep -q "Public Key Object; RSA 2048 bits" keygen.out || fail "generated pair printed as: $(cat keygen.out)"
grep -q "ID: *$ID" keygen.out || fail "no ID in $(cat keygen.out)"
[ "$(ls -A "$TOKEN_DIR" | wc -l)" -eq 2 ] || fail "expected .config and one container: $(ls -A "$TOKEN_DIR")"

tool --read-object --type pubkey --id $ID -o pub.der >/dev/null || fail "public key not read"
openssl pkey -pubin -inform DER -in pub.der -text -noout | grep -q "Public-Key: (2048 bit)" ||
    fail "public key read back is not RSA 2048"

# pkcs11-tool --unwrap sends a secret-key template: refused with 0x13.
openssl pkey -pubin -inform DER -in pub.der -out pub.pem
head -c 24 /dev/urandom >session.key
openssl pkeyutl -encrypt -pubin -inkey pub.pem -in session.key -out wrapped.bin
before=$(folder_state)
if tool --login --pin 908172 --unwrap -m RSA-PKCS --id $ID -i wrapped.bin --key-type GENERIC:24 >unwrap.out; then
    fail "a secret-key template was unwrapped"
fi
grep -q "CKR_ATTRIBUTE_VALUE_INVALID (0x13)" "$WORK/stderr" || fail "unwrap refused otherwise"
[ "$before" = "$(folder_state)" ] || fail "the refused unwrap changed the token folder"

tool --login --pin 908172 --delete-object --type privkey --id $ID >/dev/null || fail "private key not deleted"
[ "$(ls -A "$TOKEN_DIR" | wc -l)" -eq 2 ] || fail "the container went with the private key alone"
tool --login --pin 908172 --delete-object --type pubkey --id $ID >/dev/null || fail "public key not deleted"
[ "$(ls -A "$TOKEN_DIR")" = ".config" ] || fail "left in the token folder: $(ls -A "$TOKEN_DIR")"
echo "pkcs11-tool: RSA 2048 pair generated, public key read back, unwrap of a secret key refused, pair deleted"
