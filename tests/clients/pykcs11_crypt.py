#!/usr/bin/python3
"""Encryption and decryption through PyKCS11 on the client key set ("abc":
RSA, "sm2box": SM2 exchange pair), with openssl on the other side where it
holds the key: openssl encrypts to the token's exchange keys and the token
decrypts; the token encrypts and decrypts its own messages, each buffer
sized from the module's length query. Arguments: the module, and the test
program that writes the key set."""
import os
import subprocess
import sys
import tempfile

import PyKCS11

PIN = "908172"
CKM_SM2_CRYPT = 0x10001
SM2_SPKI_PREFIX = bytes.fromhex("3059301306072a8648ce3d020106082a811ccf5501822d03420004")


def der_items(data):
    """The items of a DER SEQUENCE as (tag, value) pairs."""
    def read(at):
        tag = data[at]
        length = data[at + 1]
        at += 2
        if length & 0x80:
            count = length & 0x7F
            length = int.from_bytes(data[at:at + count], "big")
            at += count
        return tag, data[at:at + length], at + length

    tag, body, _ = read(0)
    assert tag == 0x30, hex(tag)
    items = []
    at = 0
    data = body
    while at < len(data):
        tag, value, at = read(at)
        items.append((tag, value))
    return items


def sm2_der_to_c1c3c2(der):
    """openssl's SM2 ciphertext SEQUENCE { x, y, hash, text } as C1 || C3 || C2."""
    (_, x), (_, y), (_, c3), (_, c2) = der_items(der)
    x = x.lstrip(b"\0").rjust(32, b"\0")
    y = y.lstrip(b"\0").rjust(32, b"\0")
    return x + y + c3 + c2


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL)


def key(session, object_class, ckid):
    handles = session.findObjects([(PyKCS11.CKA_CLASS, object_class), (PyKCS11.CKA_ID, ckid)])
    assert len(handles) == 1, (object_class, ckid, handles)
    return handles[0]


def main(module, writer):
    with tempfile.TemporaryDirectory() as home, tempfile.TemporaryDirectory() as work:
        env = dict(os.environ, TESSERA_CLIENT_KEYSET_HOME=home, TESSERA_CLIENT_KEYSET_PUBLIC=work)
        subprocess.run([writer, "--gtest_filter=ClientKeySet.Write"], env=env, check=True,
                       stdout=subprocess.DEVNULL)
        os.environ["HOME"] = home
        os.environ.pop("XDG_DATA_HOME", None)
        lib = PyKCS11.PyKCS11Lib()
        lib.load(module)
        session = lib.openSession(1, PyKCS11.CKF_SERIAL_SESSION | PyKCS11.CKF_RW_SESSION)
        session.login(PIN)
        message = b"a message of some forty-one bytes length"

        # RSA: openssl encrypts to the token's exchange key, the token decrypts.
        rsa_pub = os.path.join(work, "abc.pem")
        openssl("rsa", "-RSAPublicKey_in", "-inform", "DER", "-in", os.path.join(work, "abc.pub"),
                "-pubout", "-out", rsa_pub)
        with open(os.path.join(work, "msg"), "wb") as f:
            f.write(message)
        openssl("pkeyutl", "-encrypt", "-pubin", "-inkey", rsa_pub, "-in", os.path.join(work, "msg"),
                "-out", os.path.join(work, "rsa.ct"))
        rsa_private = key(session, PyKCS11.CKO_PRIVATE_KEY, b"abc#2")
        rsa_public = key(session, PyKCS11.CKO_PUBLIC_KEY, b"abc#2")
        with open(os.path.join(work, "rsa.ct"), "rb") as f:
            plain = bytes(session.decrypt(rsa_private, f.read(), PyKCS11.MechanismRSAPKCS1))
        assert plain == message, plain
        # The token's own PKCS#1 v1.5 encryption, a modulus-sized block.
        cipher = bytes(session.encrypt(rsa_public, message, PyKCS11.MechanismRSAPKCS1))
        assert len(cipher) == 128, len(cipher)
        assert bytes(session.decrypt(rsa_private, cipher, PyKCS11.MechanismRSAPKCS1)) == message

        # SM2: openssl's DER ciphertext to the token's exchange key, converted.
        with open(os.path.join(work, "sm2box.pub"), "rb") as f:
            xy = f.read()
        assert len(xy) == 64
        sm2_pub = os.path.join(work, "sm2.der")
        with open(sm2_pub, "wb") as f:
            f.write(SM2_SPKI_PREFIX + xy)
        openssl("pkeyutl", "-encrypt", "-pubin", "-keyform", "DER", "-inkey", sm2_pub,
                "-in", os.path.join(work, "msg"), "-out", os.path.join(work, "sm2.ct"))
        with open(os.path.join(work, "sm2.ct"), "rb") as f:
            sm2_cipher = sm2_der_to_c1c3c2(f.read())
        sm2 = PyKCS11.Mechanism(CKM_SM2_CRYPT)
        sm2_private = key(session, PyKCS11.CKO_PRIVATE_KEY, b"sm2box#2")
        sm2_public = key(session, PyKCS11.CKO_PUBLIC_KEY, b"sm2box#2")
        plain = bytes(session.decrypt(sm2_private, sm2_cipher, sm2))
        assert plain == message, plain
        for size in (1, 1024):
            text = bytes(range(256)) * (size // 256) or b"\x5a"
            cipher = bytes(session.encrypt(sm2_public, text, sm2))
            assert len(cipher) == len(text) + 96, len(cipher)
            assert bytes(session.decrypt(sm2_private, cipher, sm2)) == text

        session.logout()
        session.closeSession()
        print("pykcs11: RSA and SM2 ciphertexts from openssl decrypt on the token; the token's own "
              "encryptions are sized from its length queries and decrypt again")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
