#!/usr/bin/env bash
# NSS in the standard client profile: the module in a fresh database,
# enabled; a certificate of the token's key (made through the OpenSSL
# engine, written with pkcs11-tool) listed by certutil; and a certificate
# request signed with the token's key that openssl accepts.
CLIENT_NAME=nss
source "$(dirname "$0")/common.sh" "$1"

make_key_pair
SERIAL=$(token_serial)
write_engine_config
make_certificate "pkcs11:token=QYRA%20P11%20V3.0;serial=$SERIAL;object=c1;type=private;pin-value=$PIN"
unset OPENSSL_CONF
openssl x509 -in c.pem -outform der -out c.der
step "writing the certificate" pkcs11-tool --module "$MODULE" --login --pin $PIN --write-object c.der --type cert \
    --id $KEY_ID --label c1

mkdir db
echo $PIN >pin.txt
certutil -N -d sql:db --empty-password >"$STEP_LOG" 2>&1 || fail "certutil -N"
echo | client modutil -dbdir sql:db -add tessera -libfile "$MODULE" -force || fail "modutil -add"
step "modutil -list" modutil -dbdir sql:db -list tessera
expect "modutil -list" "Token Name: $TOKEN_LABEL"
expect "modutil -list" "Status: Enabled"
if grep -q "DISABLED" "$STEP_LOG"; then
    fail "modutil shows the module disabled"
fi

step "certutil -L" certutil -L -d sql:db -h "$TOKEN_LABEL" -f pin.txt
expect "certutil -L" "$TOKEN_LABEL:c1"

step "certutil -R" certutil -R -d sql:db -h "$TOKEN_LABEL" -k $KEY_ID -s CN=c1 -f pin.txt -o req.der
openssl req -verify -in req.der -inform der -noout >"$STEP_LOG" 2>&1 || fail "openssl req -verify"
expect "openssl req -verify" "verify OK"

echo "nss: module enabled, certificate listed as \"$TOKEN_LABEL:c1\", request signed on the token verified by openssl"
