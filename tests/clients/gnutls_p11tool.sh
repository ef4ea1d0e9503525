#!/usr/bin/env bash
# GnuTLS's p11tool in the standard client profile: the token's URL, the
# listing of every object, and a test signature with the token's RSA key
# checked against the public key on the token.
CLIENT_NAME=p11tool
source "$(dirname "$0")/common.sh" "$1"

make_key_pair
SERIAL=$(token_serial)
step "p11tool --list-tokens" p11tool --provider "$MODULE" --list-tokens
expect "p11tool --list-tokens" "URL: pkcs11:model=QYRA%20P11%20V3.0;manufacturer=QYRA%20Co.%2C%20Ltd;serial=$SERIAL;token=QYRA%20P11%20V3.0"

TOKEN_URL="pkcs11:token=QYRA%20P11%20V3.0;serial=$SERIAL"
step "p11tool --list-all" env GNUTLS_PIN=$PIN p11tool --provider "$MODULE" --login --list-all "$TOKEN_URL"
expect "p11tool --list-all" "Type: Public key (RSA-2048)"
expect "p11tool --list-all" "Type: Private key (RSA-2048)"

step "p11tool --test-sign" env GNUTLS_PIN=$PIN p11tool --provider "$MODULE" --login --test-sign "$TOKEN_URL;object=c1"
expect "p11tool --test-sign" "Verifying against public key in the token... ok"

echo "p11tool: token URL listed, every object listed, test signature verified against the token's public key"
