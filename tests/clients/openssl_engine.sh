#!/usr/bin/env bash
# OpenSSL through libp11's pkcs11 engine (OpenSSL 3 has no PKCS#11 provider
# on Debian 12) in the standard client profile: a signature made with the
# token's key by a PKCS#11 URI, checked by openssl, and a self-signed
# certificate that openssl verify accepts.
CLIENT_NAME=openssl-engine
source "$(dirname "$0")/common.sh" "$1"

make_key_pair
SERIAL=$(token_serial)
[ -n "$SERIAL" ] || fail "reading the token's serial number"
write_engine_config
URI="pkcs11:token=QYRA%20P11%20V3.0;serial=$SERIAL;object=c1;type=private;pin-value=$PIN"

head -c 3000 /dev/urandom >data
step "openssl dgst -sign through the engine" openssl dgst -sha256 -engine pkcs11 -keyform engine -sign "$URI" \
    -out data.sig data
openssl dgst -sha256 -verify c1-pub.pem -signature data.sig data >"$STEP_LOG" 2>&1 || fail "openssl dgst -verify"

make_certificate "$URI"
openssl verify -CAfile c.pem c.pem >"$STEP_LOG" 2>&1 || fail "openssl verify of the certificate"
openssl x509 -in c.pem -noout -pubkey | cmp -s - c1-pub.pem || fail "the certificate's key is not the token's"

echo "openssl-engine: signature by PKCS#11 URI verified, self-signed certificate of the token's key verified"
