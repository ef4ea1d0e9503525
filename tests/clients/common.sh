# Shared set-up of the client scripts, sourced with the module's path as $1.
#
# Each script works in a throwaway folder with a HOME of its own (so the
# token is a fresh one in it), prints one line when its flow works and, when
# a step fails, what the client printed. The standard client profile is the
# one the everyday clients need; a script may run single steps in the
# token's own profile with `TESSERA_PROFILE=design step ...`.
set -euo pipefail

MODULE="$1"
# A sanitized module needs the sanitizer runtime loaded into the client
# first (the test sets TESSERA_CLIENT_PRELOAD in a sanitizer build); the
# shell and the tools around the client go without it.
PRELOAD="${TESSERA_CLIENT_PRELOAD:-}"
export TESSERA_PROFILE="${TESSERA_PROFILE:-standard}"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
chmod 755 "$WORK"
export HOME="$WORK/home"
unset XDG_DATA_HOME XDG_CONFIG_HOME
mkdir -p "$HOME"
cd "$WORK"

# The key pair of the flows: "c1#1" is CKA_ID 63312331 (container c1, the
# signature pair), label c1.
PIN=908172
KEY_ID=63312331
TOKEN_LABEL="QYRA P11 V3.0"
CLIENT_NAME="${CLIENT_NAME:-client}"
STEP_LOG="$WORK/step.log"

# Runs a client command with the preload, its output in $STEP_LOG.
client() {
    env LD_PRELOAD="$PRELOAD" ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}" "$@" >"$STEP_LOG" 2>&1
}

# step "what it does" command...: a failing command ends the script with
# the client's output.
step() {
    local strWhat="$1"
    shift
    if ! client "$@"; then
        fail "$strWhat"
    fi
}

fail() {
    echo "$CLIENT_NAME: $1 failed:" >&2
    cat "$STEP_LOG" >&2
    exit 1
}

# expect "what" pattern: the last step's output must hold the pattern.
expect() {
    grep -q -- "$2" "$STEP_LOG" || fail "$1 (no \"$2\" in the output)"
}

ptool() { client pkcs11-tool --module "$MODULE" "$@"; }

# The RSA-2048 pair c1#1 made on the token with pkcs11-tool.
make_key_pair() {
    ptool --login --pin $PIN --keypairgen --key-type rsa:2048 -m RSA-PKCS-KEY-PAIR-GEN \
        --id $KEY_ID --label c1 || fail "pkcs11-tool --keypairgen"
    ptool --read-object --type pubkey --id $KEY_ID -o "$WORK/c1-pub.der" || fail "reading the public key"
    openssl pkey -pubin -inform der -in "$WORK/c1-pub.der" -out "$WORK/c1-pub.pem"
}

# The token's serial number as pkcs11-tool -L shows it.
token_serial() {
    ptool -L || fail "pkcs11-tool -L"
    sed -n 's/^ *serial num *: *//p' "$STEP_LOG" | head -n1
}

# OpenSSL with libp11's engine on the module.
write_engine_config() {
    local strEngine
    strEngine=$(find /usr/lib -name pkcs11.so -path '*engines-3*' | head -n1)
    [ -n "$strEngine" ] || { echo "$CLIENT_NAME: the OpenSSL pkcs11 engine is not installed" >&2; exit 1; }
    cat >"$WORK/openssl.cnf" <<CONF
openssl_conf = openssl_init
[openssl_init]
engines = engine_section
[engine_section]
pkcs11 = pkcs11_section
[pkcs11_section]
engine_id = pkcs11
dynamic_path = $strEngine
MODULE_PATH = $MODULE
init = 0
[req]
distinguished_name = req_dn
[req_dn]
CONF
    export OPENSSL_CONF="$WORK/openssl.cnf"
}

# The self-signed certificate c.pem of c1 made by OpenSSL through the engine.
make_certificate() {
    local strUri="$1"
    step "openssl req -x509 through the engine" openssl req -new -x509 -engine pkcs11 -keyform engine \
        -key "$strUri" -subj "/CN=c1" -days 30 -sha256 -out "$WORK/c.pem"
}
