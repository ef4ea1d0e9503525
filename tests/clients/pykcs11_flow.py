#!/usr/bin/python3
"""PyKCS11 end to end in the standard client profile: an RSA-2048 pair and
an SM2 pair generated on the token; RSA signatures made in a read-only
session that verify() accepts and, with one byte changed, answers False;
an SM2 signature over SM3 with the Z value checked by openssl pkeyutl; and
findObjects() without a template listing every key. Argument: the module."""
import os
import subprocess
import sys
import tempfile

import PyKCS11

CKK_SM2 = 0x00010001
CKA_SM2_X = 0x00010002
CKA_SM2_Y = 0x00010003
CKM_SM2_SM3_SIGN = 0x00010004
CKM_SM2_KEY_PAIR_GEN = 0x00010009
PIN = "908172"
# DER of the SubjectPublicKeyInfo of an SM2 key up to its point:
# id-ecPublicKey with the SM2 curve, then BIT STRING 00 04 || X || Y.
SM2_SPKI_PREFIX = bytes.fromhex("3059301306072a8648ce3d020106082a811ccf5501822d034200") + b"\x04"


def run(*args):
    result = subprocess.run(list(args), stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if result.returncode != 0:
        raise RuntimeError("%s failed:\n%s" % (" ".join(args), result.stdout.decode(errors="replace")))
    return result.stdout


def key_templates(key_type, key_id, label, extra_public=()):
    public = [(PyKCS11.CKA_CLASS, PyKCS11.CKO_PUBLIC_KEY), (PyKCS11.CKA_KEY_TYPE, key_type),
              (PyKCS11.CKA_TOKEN, PyKCS11.CK_TRUE), (PyKCS11.CKA_VERIFY, PyKCS11.CK_TRUE),
              (PyKCS11.CKA_ID, key_id), (PyKCS11.CKA_LABEL, label)] + list(extra_public)
    private = [(PyKCS11.CKA_CLASS, PyKCS11.CKO_PRIVATE_KEY), (PyKCS11.CKA_KEY_TYPE, key_type),
               (PyKCS11.CKA_TOKEN, PyKCS11.CK_TRUE), (PyKCS11.CKA_PRIVATE, PyKCS11.CK_TRUE),
               (PyKCS11.CKA_SIGN, PyKCS11.CK_TRUE), (PyKCS11.CKA_ID, key_id), (PyKCS11.CKA_LABEL, label)]
    return public, private


def main(module):
    os.environ.setdefault("TESSERA_PROFILE", "standard")
    with tempfile.TemporaryDirectory() as home:
        os.environ["HOME"] = home
        os.environ.pop("XDG_DATA_HOME", None)
        os.environ.pop("XDG_CONFIG_HOME", None)
        lib = PyKCS11.PyKCS11Lib()
        lib.load(module)
        slot = lib.getSlotList(tokenPresent=True)[0]
        rw = lib.openSession(slot, PyKCS11.CKF_SERIAL_SESSION | PyKCS11.CKF_RW_SESSION)
        rw.login(PIN)
        rsa_pub, rsa_priv = rw.generateKeyPair(
            *key_templates(PyKCS11.CKK_RSA, b"c1#1", b"c1", [(PyKCS11.CKA_MODULUS_BITS, 2048)]),
            mecha=PyKCS11.MechanismRSAGENERATEKEYPAIR)
        sm2_pub, sm2_priv = rw.generateKeyPair(*key_templates(CKK_SM2, b"s2#1", b"s2"),
                                               mecha=PyKCS11.Mechanism(CKM_SM2_KEY_PAIR_GEN, None))

        # Signing and verification in a read-only session of the same slot.
        ro = lib.openSession(slot)
        data = os.urandom(3000)
        sha256_rsa = PyKCS11.Mechanism(PyKCS11.CKM_SHA256_RSA_PKCS, None)
        signature = bytes(ro.sign(rsa_priv, data, sha256_rsa))
        if not ro.verify(rsa_pub, data, signature, sha256_rsa):
            raise RuntimeError("verify() refused the token's own RSA signature")
        changed = bytearray(data)
        changed[1000] ^= 1
        if ro.verify(rsa_pub, bytes(changed), signature, sha256_rsa):
            raise RuntimeError("verify() accepted an RSA signature over changed data")

        sm3_with_z = PyKCS11.Mechanism(CKM_SM2_SM3_SIGN, b"\x01")
        sm2_signature = bytes(ro.sign(sm2_priv, data, sm3_with_z))
        x, y = (bytes(v) for v in ro.getAttributeValue(sm2_pub, [CKA_SM2_X, CKA_SM2_Y]))
        work = os.path.join(home, "work")
        os.mkdir(work)
        paths = {n: os.path.join(work, n) for n in ("sm2.der", "data", "sm2.sig")}
        for name, content in (("sm2.der", SM2_SPKI_PREFIX + x + y), ("data", data), ("sm2.sig", sm2_signature)):
            with open(paths[name], "wb") as f:
                f.write(content)
        run("openssl", "pkeyutl", "-verify", "-pubin", "-keyform", "DER", "-inkey", paths["sm2.der"], "-rawin",
            "-digest", "sm3", "-pkeyopt", "distid:1234567812345678", "-in", paths["data"],
            "-sigfile", paths["sm2.sig"])

        # Every key, without a template.
        found = ro.findObjects()
        classes = sorted(ro.getAttributeValue(h, [PyKCS11.CKA_CLASS])[0] for h in found)
        if classes != [PyKCS11.CKO_PUBLIC_KEY] * 2 + [PyKCS11.CKO_PRIVATE_KEY] * 2:
            raise RuntimeError("findObjects() found classes %s" % classes)
        ro.closeSession()
        rw.logout()
        rw.closeSession()
    print("pykcs11: RSA-2048 and SM2 pairs generated; RSA signature verified, False for a changed byte; "
          "SM2 signature with Z verified by openssl pkeyutl; findObjects() lists all four keys")


if __name__ == "__main__":
    try:
        main(sys.argv[1])
    except (PyKCS11.PyKCS11Error, RuntimeError) as error:
        print("pykcs11: %s" % error, file=sys.stderr)
        sys.exit(1)
