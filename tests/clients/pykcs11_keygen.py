#!/usr/bin/python3
"""Key pairs generated on the token through PyKCS11, then replaced by pairs
that OpenSSL made and sent encrypted to them (C_UnwrapKey): an SM2
exchange pair (X || Y || d encrypted to the token's SM2 key as
C1 || C3 || C2 in an OCTET STRING) and an RSA exchange pair (a SEQUENCE of
five: a 24-byte key encrypted to the token's RSA key, the PKCS#1 key under
it with des-ede3). The token's public keys then equal the new keys.
Argument: the module."""
import os
import re
import subprocess
import sys
import tempfile

import PyKCS11

CKK_SM2 = 0x00010001
CKA_SM2_X = 0x00010002
CKA_SM2_Y = 0x00010003
CKM_SM2_KEY_PAIR_GEN = 0x00010009
CKM_SM2_CRYPT = 0x00010001
PIN = "908172"
# SubjectPublicKeyInfo of an SM2 key up to the point: id-ecPublicKey, SM2.
SM2_SPKI_PREFIX = bytes.fromhex("3059301306072a8648ce3d020106082a811ccf5501822d03420004")


def run(*args, data=None):
    return subprocess.run(list(args), check=True, input=data, stdout=subprocess.PIPE, stderr=subprocess.PIPE).stdout


def der(tag, content):
    n = len(content)
    if n < 0x80:
        length = bytes([n])
    elif n < 0x100:
        length = bytes([0x81, n])
    else:
        length = bytes([0x82, n >> 8, n & 0xFF])
    return bytes([tag]) + length + content


def der_children(data):
    """The (tag, content) pairs inside a DER SEQUENCE."""
    assert data[0] == 0x30
    offset, children = 2 if data[1] < 0x80 else 2 + (data[1] & 0x7F), []
    while offset < len(data):
        tag, n = data[offset], data[offset + 1]
        offset += 2
        if n & 0x80:
            size = n & 0x7F
            n = int.from_bytes(data[offset:offset + size], "big")
            offset += size
        children.append((tag, data[offset:offset + n]))
        offset += n
    return children


def value(session, handle, attribute):
    return bytes(session.getAttributeValue(handle, [attribute])[0])


def hex_field(text, name):
    """A colon-separated hex block of `openssl pkey -text`."""
    block = re.search(name + r":\n((?:\s+[0-9a-f:]+\n)+)", text).group(1)
    return bytes.fromhex(re.sub(r"[\s:]", "", block))


def generate(session, mechanism, key_type, key_id, extra_public=()):
    public = [(PyKCS11.CKA_CLASS, PyKCS11.CKO_PUBLIC_KEY), (PyKCS11.CKA_KEY_TYPE, key_type),
              (PyKCS11.CKA_TOKEN, PyKCS11.CK_TRUE), (PyKCS11.CKA_ENCRYPT, PyKCS11.CK_TRUE),
              (PyKCS11.CKA_LABEL, "gen"), (PyKCS11.CKA_ID, key_id)] + list(extra_public)
    private = [(PyKCS11.CKA_CLASS, PyKCS11.CKO_PRIVATE_KEY), (PyKCS11.CKA_KEY_TYPE, key_type),
               (PyKCS11.CKA_TOKEN, PyKCS11.CK_TRUE), (PyKCS11.CKA_PRIVATE, PyKCS11.CK_TRUE),
               (PyKCS11.CKA_DECRYPT, PyKCS11.CK_TRUE), (PyKCS11.CKA_UNWRAP, PyKCS11.CK_TRUE),
               (PyKCS11.CKA_LABEL, "gen"), (PyKCS11.CKA_ID, key_id)]
    return session.generateKeyPair(public, private, mecha=PyKCS11.Mechanism(mechanism))


def unwrap_template(key_id):
    return [(PyKCS11.CKA_CLASS, PyKCS11.CKO_PRIVATE_KEY), (PyKCS11.CKA_TOKEN, PyKCS11.CK_TRUE),
            (PyKCS11.CKA_PRIVATE, PyKCS11.CK_TRUE), (PyKCS11.CKA_DECRYPT, PyKCS11.CK_TRUE),
            (PyKCS11.CKA_LABEL, "unwrapped"), (PyKCS11.CKA_ID, key_id)]


def sm2_round(session, work):
    public, private = generate(session, CKM_SM2_KEY_PAIR_GEN, CKK_SM2, b"sm2ex#2")
    token_point = value(session, public, CKA_SM2_X) + value(session, public, CKA_SM2_Y)
    token_pub = os.path.join(work, "token-sm2.der")
    open(token_pub, "wb").write(SM2_SPKI_PREFIX + token_point)

    fresh = os.path.join(work, "fresh-sm2.pem")
    run("openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:SM2", "-out", fresh)
    text = run("openssl", "pkey", "-in", fresh, "-text", "-noout").decode()
    d = hex_field(text, "priv").rjust(32, b"\0")[-32:]
    point = hex_field(text, "pub")[1:]
    # OpenSSL writes SEQUENCE { x, y, C3, C2 }: the token takes C1 || C3 || C2.
    encrypted = run("openssl", "pkeyutl", "-encrypt", "-pubin", "-keyform", "DER", "-inkey", token_pub,
                    data=point + d)
    (_, x), (_, y), (_, c3), (_, c2) = der_children(encrypted)
    c1 = x[-32:].rjust(32, b"\0") + y[-32:].rjust(32, b"\0")
    wrapped = der(0x04, c1 + c3 + c2)

    handle = session.unwrapKey(private, wrapped, unwrap_template(b"sm2ex#2"), mecha=PyKCS11.Mechanism(CKM_SM2_CRYPT))
    assert handle.value() == private.value(), (handle, private)
    assert value(session, public, CKA_SM2_X) == point[:32], "CKA_SM2_X"
    assert value(session, public, CKA_SM2_Y) == point[32:], "CKA_SM2_Y"


def rsa_round(session, work):
    public, private = generate(session, PyKCS11.CKM_RSA_PKCS_KEY_PAIR_GEN, PyKCS11.CKK_RSA, b"rsaex#2",
                               [(PyKCS11.CKA_MODULUS_BITS, 1024)])
    modulus = value(session, public, PyKCS11.CKA_MODULUS)
    exponent = value(session, public, PyKCS11.CKA_PUBLIC_EXPONENT)
    integer = lambda b: der(0x02, b"\0" + b if b[0] & 0x80 else b)
    token_pub = os.path.join(work, "token-rsa.der")
    open(token_pub, "wb").write(der(0x30, integer(modulus) + integer(exponent)))
    token_pem = os.path.join(work, "token-rsa.pem")
    run("openssl", "rsa", "-RSAPublicKey_in", "-inform", "DER", "-in", token_pub, "-pubout", "-out", token_pem)

    fresh = os.path.join(work, "fresh-rsa.pem")
    run("openssl", "genrsa", "-out", fresh, "2048")
    pkcs1 = run("openssl", "rsa", "-in", fresh, "-traditional", "-outform", "DER")
    session_key = os.urandom(24)
    wrapped_key = run("openssl", "pkeyutl", "-encrypt", "-pubin", "-inkey", token_pem, data=session_key)
    wrapped_pkcs1 = run("openssl", "enc", "-des-ede3", "-K", session_key.hex(), "-nosalt", data=pkcs1)
    envelope = der(0x30, der(0x02, b"\0") + der(0x02, b"\0") + der(0x02, b"\0") + der(0x04, wrapped_key) +
                   der(0x04, wrapped_pkcs1))

    session.unwrapKey(private, envelope, unwrap_template(b"rsaex#2"), mecha=PyKCS11.Mechanism(PyKCS11.CKM_RSA_PKCS))
    new_modulus = hex_field(run("openssl", "rsa", "-in", fresh, "-noout", "-text").decode(), "modulus")
    assert value(session, public, PyKCS11.CKA_MODULUS) == new_modulus.lstrip(b"\0"), "CKA_MODULUS"
    assert session.getAttributeValue(public, [PyKCS11.CKA_MODULUS_BITS])[0] == 2048


def main(module):
    with tempfile.TemporaryDirectory() as home:
        os.environ["HOME"] = home
        os.environ.pop("XDG_DATA_HOME", None)
        work = os.path.join(home, "work")
        os.mkdir(work)
        lib = PyKCS11.PyKCS11Lib()
        lib.load(module)
        session = lib.openSession(1, PyKCS11.CKF_SERIAL_SESSION | PyKCS11.CKF_RW_SESSION)
        session.login(PIN)
        sm2_round(session, work)
        rsa_round(session, work)
        session.logout()
        session.closeSession()
        print("pykcs11: SM2 and RSA pairs generated, then replaced by unwrapped pairs whose public keys they show")


if __name__ == "__main__":
    main(sys.argv[1])
