#!/usr/bin/python3
"""SM2 signatures through PyKCS11 on a pair generated with the vendor
constants: 1000 signatures with CKM_SM2_SM3_SIGN over Z (parameter byte 1),
each a strict DER SEQUENCE of two minimal INTEGERs, each accepted by
`openssl pkeyutl -verify` on the public key exported from CKA_SM2_X and
CKA_SM2_Y and by C_Verify both as DER and as r || s; a flipped byte gives
CKR_DATA_INVALID. Argument: the module."""
import os
import subprocess
import sys
import tempfile

import PyKCS11

CKK_SM2 = 0x00010001
CKA_SM2_X = 0x00010002
CKA_SM2_Y = 0x00010003
CKM_SM2_KEY_PAIR_GEN = 0x00010009
CKM_SM2_SM3_SIGN = 0x00010004
PIN = "908172"
SIGNATURES = 1000
SM2_SPKI_PREFIX = bytes.fromhex("3059301306072a8648ce3d020106082a811ccf5501822d034200")


def strict_der_integer(data, offset):
    """The magnitude of a minimal non-negative DER INTEGER at offset, and
    the offset after it."""
    assert data[offset] == 0x02, "not an INTEGER"
    n = data[offset + 1]
    assert 0 < n <= 33, "INTEGER length %d" % n
    content = data[offset + 2:offset + 2 + n]
    assert len(content) == n, "INTEGER runs past the end"
    assert content[0] & 0x80 == 0, "negative INTEGER"
    assert not (n > 1 and content[0] == 0 and content[1] & 0x80 == 0), "INTEGER not minimal"
    return content.lstrip(b"\0"), offset + 2 + n


def der_to_raw(signature):
    """r || s of a strict DER SEQUENCE { INTEGER r, INTEGER s }."""
    assert signature[0] == 0x30 and signature[1] < 0x80, "not a short SEQUENCE"
    assert signature[1] == len(signature) - 2, "SEQUENCE length or bytes after it"
    r, offset = strict_der_integer(signature, 2)
    s, offset = strict_der_integer(signature, offset)
    assert offset == len(signature)
    assert len(r) <= 32 and len(s) <= 32
    return r.rjust(32, b"\0") + s.rjust(32, b"\0")


def main(module):
    with tempfile.TemporaryDirectory() as home:
        os.environ["HOME"] = home
        os.environ.pop("XDG_DATA_HOME", None)
        lib = PyKCS11.PyKCS11Lib()
        lib.load(module)
        session = lib.openSession(1, PyKCS11.CKF_SERIAL_SESSION | PyKCS11.CKF_RW_SESSION)
        session.login(PIN)
        key_id = b"sm2s#1"
        public, private = session.generateKeyPair(
            [(PyKCS11.CKA_CLASS, PyKCS11.CKO_PUBLIC_KEY), (PyKCS11.CKA_KEY_TYPE, CKK_SM2),
             (PyKCS11.CKA_TOKEN, PyKCS11.CK_TRUE), (PyKCS11.CKA_VERIFY, PyKCS11.CK_TRUE),
             (PyKCS11.CKA_LABEL, "sm2s"), (PyKCS11.CKA_ID, key_id)],
            [(PyKCS11.CKA_CLASS, PyKCS11.CKO_PRIVATE_KEY), (PyKCS11.CKA_KEY_TYPE, CKK_SM2),
             (PyKCS11.CKA_TOKEN, PyKCS11.CK_TRUE), (PyKCS11.CKA_PRIVATE, PyKCS11.CK_TRUE),
             (PyKCS11.CKA_SIGN, PyKCS11.CK_TRUE), (PyKCS11.CKA_LABEL, "sm2s"), (PyKCS11.CKA_ID, key_id)],
            mecha=PyKCS11.Mechanism(CKM_SM2_KEY_PAIR_GEN))
        point = bytes(session.getAttributeValue(public, [CKA_SM2_X])[0]) + \
            bytes(session.getAttributeValue(public, [CKA_SM2_Y])[0])
        assert len(point) == 64
        pub_der = os.path.join(home, "pub.der")
        open(pub_der, "wb").write(SM2_SPKI_PREFIX + b"\x04" + point)
        pub_pem = os.path.join(home, "pub.pem")
        subprocess.run(["openssl", "pkey", "-pubin", "-inform", "DER", "-in", pub_der, "-out", pub_pem], check=True)

        mechanism = PyKCS11.Mechanism(CKM_SM2_SM3_SIGN, b"\x01")
        data_file = os.path.join(home, "data")
        sig_file = os.path.join(home, "sig")
        padded = 0
        for i in range(SIGNATURES):
            data = os.urandom(1 + i % 300)
            signature = bytes(session.sign(private, data, mechanism))
            raw = der_to_raw(signature)
            padded += signature[3] == 33 or signature[5 + signature[3]] == 33
            open(data_file, "wb").write(data)
            open(sig_file, "wb").write(signature)
            result = subprocess.run(["openssl", "pkeyutl", "-verify", "-pubin", "-inkey", pub_pem, "-rawin",
                                     "-digest", "sm3", "-pkeyopt", "distid:1234567812345678", "-in", data_file,
                                     "-sigfile", sig_file], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            assert result.returncode == 0 and b"Signature Verified Successfully" in result.stdout, \
                (i, signature.hex(), result.stdout)
            assert session.verify(public, data, signature, mechanism), ("DER", i)
            assert session.verify(public, data, raw, mechanism), ("r || s", i)
            if i % 100 == 0:
                flipped = bytearray(raw)
                flipped[i % 64] ^= 0x01
                try:
                    session.verify(public, data, bytes(flipped), mechanism)
                    raise AssertionError("a flipped byte verified")
                except PyKCS11.PyKCS11Error as error:
                    assert error.value == PyKCS11.CKR_DATA_INVALID, error
        # An INTEGER needs its 0x00 when its top bit is set: about half of
        # all r and s values, so both forms were seen.
        assert padded > 0
        session.logout()
        session.closeSession()
        print("pykcs11: %d SM2 signatures strict DER, verified by OpenSSL and by C_Verify as DER and r || s"
              % SIGNATURES)


if __name__ == "__main__":
    main(sys.argv[1])
