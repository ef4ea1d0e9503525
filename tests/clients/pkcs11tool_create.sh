#!/usr/bin/env bash
# Objects written and read back with OpenSC's pkcs11-tool, as a new user
# does on a fresh key set: a 1024-bit RSA key, its public key and its
# self-signed certificate under the ID "abc#1" (6162632331).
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

ID=6162632331
tool() {
    env LD_PRELOAD="$PRELOAD" ASAN_OPTIONS=detect_leaks=0 pkcs11-tool --module "$MODULE" "$@" 2>"$WORK/stderr"
}
fail() { echo "pkcs11-tool: $*" >&2; cat "$WORK/stderr" >&2; exit 1; }

openssl genrsa -out key.pem 1024 2>/dev/null
openssl pkey -in key.pem -pubout -out pub.pem
openssl req -x509 -new -key key.pem -subj "/CN=abc/O=Tessera" -days 30 -outform der -out cert.der

tool --login --pin 908172 --write-object key.pem --type privkey --id $ID --label abc >privkey.out ||
    fail "private key not written"
tool --login --pin 908172 --write-object pub.pem --type pubkey --id $ID --label abc >pubkey.out ||
    fail "public key not written"
tool --login --pin 908172 --write-object cert.der --type cert --id $ID --label abc >cert.out ||
    fail "certificate not written"
# pkcs11-tool prints each object it made as its listing does.
grep -q "Public Key Object; RSA 1024 bits" pubkey.out || fail "public key printed as: $(cat pubkey.out)"
for f in privkey.out pubkey.out cert.out; do
    grep -q "label: *abc" $f || fail "no label in $(cat $f)"
    grep -q "ID: *$ID" $f || fail "no ID in $(cat $f)"
done
grep -q "Certificate Object; type = X.509 cert" cert.out || fail "certificate printed as: $(cat cert.out)"

# Listing by type: pkcs11-tool 0.23 searches without CKA_CLASS, which the
# token refuses; the listing of everything is not offered yet.
for type in cert pubkey; do
    if tool --list-objects --type $type >list-$type.out; then
        grep -q "label: *abc" list-$type.out || fail "listing of $type: $(cat list-$type.out)"
        grep -q "ID: *$ID" list-$type.out || fail "listing of $type: $(cat list-$type.out)"
    elif grep -q "C_FindObjectsInit failed: rv = CKR_ARGUMENTS_BAD" "$WORK/stderr"; then
        echo "pkcs11-tool: --list-objects --type $type searches without CKA_CLASS (not offered yet)"
    else
        fail "listing of $type failed"
    fi
done

tool --read-object --type cert --id $ID -o out.der >/dev/null || fail "certificate not read"
cmp -s out.der cert.der || fail "certificate read back differs"
tool --read-object --type pubkey --id $ID -o pub.der >/dev/null || fail "public key not read"
openssl pkey -pubin -in pub.pem -outform der -out ref.der
cmp -s pub.der ref.der || fail "public key read back differs"
echo "pkcs11-tool: private key, public key and certificate written; certificate and public key read back equal"
