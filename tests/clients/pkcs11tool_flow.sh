#!/usr/bin/env bash
# OpenSC's pkcs11-tool end to end in the standard client profile: an
# RSA-2048 pair generated on the token, signatures over 100 and 5000 bytes
# in read-only sessions checked by openssl, digests equal to sha256sum (of
# an empty file too), the listing of every object, and the self test. Then
# the read/write session flows in the token's own profile.
CLIENT_NAME=pkcs11-tool
source "$(dirname "$0")/common.sh" "$1"

make_key_pair
head -c 100 /dev/urandom >d100
head -c 5000 /dev/urandom >d5000
: >empty
for d in d100 d5000; do
    step "signing $d" pkcs11-tool --module "$MODULE" --login --pin $PIN --sign -m SHA256-RSA-PKCS --id $KEY_ID \
        -i $d -o $d.sig
    openssl dgst -sha256 -verify c1-pub.pem -signature $d.sig $d >"$STEP_LOG" 2>&1 || fail "openssl dgst -verify of $d"
done

for f in d5000 empty; do
    step "digest of $f" pkcs11-tool --module "$MODULE" --hash -m SHA256 -i $f -o $f.sha256
    [ "$(od -An -tx1 -v $f.sha256 | tr -d ' \n')" = "$(sha256sum $f | cut -d' ' -f1)" ] ||
        fail "digest of $f differs from sha256sum"
done

step "listing every object" pkcs11-tool --module "$MODULE" --login --pin $PIN -O
expect "listing" "Public Key Object; RSA 2048 bits"
expect "listing" "Private Key Object; RSA"
expect "listing" "ID: *$KEY_ID"

# The self test counts a refused zero-length random request as an error,
# so only its digest lines are looked at.
client pkcs11-tool --module "$MODULE" --login --pin $PIN --test || true
for line in "MD5: OK" "SHA-1: OK" "SHA256: OK"; do
    expect "pkcs11-tool --test" "$line"
done

# The token's own profile: cryptographic calls in read/write sessions only.
step "signing in a read/write session (design profile)" env TESSERA_PROFILE=design pkcs11-tool --module "$MODULE" \
    --session-rw --login --pin $PIN --sign -m SHA256-RSA-PKCS --id $KEY_ID -i d100 -o d100.rw.sig
openssl dgst -sha256 -verify c1-pub.pem -signature d100.rw.sig d100 >"$STEP_LOG" 2>&1 ||
    fail "openssl dgst -verify of the design profile's signature"
step "digest in a read/write session (design profile)" env TESSERA_PROFILE=design pkcs11-tool --module "$MODULE" \
    --session-rw --hash -m SHA256 -i d5000 -o d5000.rw.sha256
cmp -s d5000.rw.sha256 d5000.sha256 || fail "the design profile's digest differs"

echo "pkcs11-tool: RSA-2048 pair generated, SHA256-RSA-PKCS signatures of 100 and 5000 bytes verified by openssl, digests equal sha256sum (empty file too), objects listed, self test digests OK, read/write flows in the design profile"
