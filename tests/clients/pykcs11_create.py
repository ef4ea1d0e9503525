#!/usr/bin/python3
"""Objects made and read through PyKCS11: a certificate written by
pkcs11-tool next to its key pair read back attribute by attribute against
what OpenSSL takes from the file, an SM2 public key made from X and Y, and
a session DES3 key. Argument: the module."""
import os
import re
import subprocess
import sys
import tempfile

import PyKCS11

CKK_SM2 = 0x00010001
CKA_SM2_X = 0x00010002
CKA_SM2_Y = 0x00010003
KEY_ID = "6162632331"  # "abc#1"


def run(*args, **kwargs):
    return subprocess.run(list(args), check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kwargs).stdout


def certificate_fields(path):
    """Serial, issuer and subject DER of a certificate, as openssl asn1parse
    finds them among the fields of its TBSCertificate."""
    data = open(path, "rb").read()
    fields = []
    for line in run("openssl", "asn1parse", "-inform", "DER", "-in", path).decode().splitlines():
        match = re.match(r"\s*(\d+):d=2\s+hl=\s*(\d+)\s+l=\s*(\d+)", line)
        if match:
            offset, header, length = (int(v) for v in match.groups())
            fields.append(data[offset:offset + header + length])
    # version [0], serialNumber, signature, issuer, validity, subject
    return {"serial": fields[1], "issuer": fields[3], "subject": fields[5]}


def value(session, handle, attribute):
    return bytes(session.getAttributeValue(handle, [attribute])[0])


def main(module):
    with tempfile.TemporaryDirectory() as home:
        os.environ["HOME"] = home
        os.environ.pop("XDG_DATA_HOME", None)
        work = os.path.join(home, "work")
        os.mkdir(work)
        key, pub, cert = (os.path.join(work, n) for n in ("key.pem", "pub.pem", "cert.der"))
        run("openssl", "genrsa", "-out", key, "1024")
        run("openssl", "pkey", "-in", key, "-pubout", "-out", pub)
        run("openssl", "req", "-x509", "-new", "-key", key, "-subj", "/CN=abc/O=Tessera", "-days", "30",
            "-outform", "der", "-out", cert)
        for path, kind in ((key, "privkey"), (pub, "pubkey"), (cert, "cert")):
            run("pkcs11-tool", "--module", module, "--login", "--pin", "908172", "--write-object", path,
                "--type", kind, "--id", KEY_ID, "--label", "abc")

        lib = PyKCS11.PyKCS11Lib()
        lib.load(module)
        session = lib.openSession(1, PyKCS11.CKF_SERIAL_SESSION | PyKCS11.CKF_RW_SESSION)

        found = session.findObjects([(PyKCS11.CKA_CLASS, PyKCS11.CKO_CERTIFICATE), (PyKCS11.CKA_ID, b"abc#1")])
        assert len(found) == 1, found
        attributes = [PyKCS11.CKA_CLASS, PyKCS11.CKA_CERTIFICATE_TYPE, PyKCS11.CKA_LABEL, PyKCS11.CKA_ID,
                      PyKCS11.CKA_VALUE, PyKCS11.CKA_ISSUER, PyKCS11.CKA_SUBJECT, PyKCS11.CKA_SERIAL_NUMBER]
        values = session.getAttributeValue(found[0], attributes)
        fields = certificate_fields(cert)
        assert values[0] == PyKCS11.CKO_CERTIFICATE, values[0]
        assert values[1] == PyKCS11.CKC_X_509, values[1]
        assert values[2] == "abc", values[2]
        assert bytes(values[3]) == b"abc#1", values[3]
        assert bytes(values[4]) == open(cert, "rb").read(), "CKA_VALUE"
        assert bytes(values[5]) == fields["issuer"], "CKA_ISSUER"
        assert bytes(values[6]) == fields["subject"], "CKA_SUBJECT"
        assert bytes(values[7]) == fields["serial"], "CKA_SERIAL_NUMBER"

        # An SM2 public key from X and Y: the last 64 bytes of its SPKI.
        sm2 = os.path.join(work, "sm2.pem")
        run("openssl", "genpkey", "-algorithm", "SM2", "-out", sm2)
        point = run("openssl", "pkey", "-in", sm2, "-pubout", "-outform", "DER")[-64:]
        x, y = list(point[:32]), list(point[32:])
        sm2_key = session.createObject([(PyKCS11.CKA_CLASS, PyKCS11.CKO_PUBLIC_KEY), (PyKCS11.CKA_KEY_TYPE, CKK_SM2),
                                        (PyKCS11.CKA_TOKEN, PyKCS11.CK_TRUE), (PyKCS11.CKA_LABEL, "sm2"),
                                        (PyKCS11.CKA_ID, b"sm2#1"), (CKA_SM2_X, x), (CKA_SM2_Y, y)])
        assert session.getAttributeValue(sm2_key, [PyKCS11.CKA_KEY_TYPE])[0] == CKK_SM2
        assert value(session, sm2_key, CKA_SM2_X) == bytes(x)
        assert value(session, sm2_key, CKA_SM2_Y) == bytes(y)

        # A session DES3 key: its value, and found under its handle.
        des3 = list(range(1, 25))
        des3_key = session.createObject([(PyKCS11.CKA_CLASS, PyKCS11.CKO_SECRET_KEY),
                                         (PyKCS11.CKA_KEY_TYPE, PyKCS11.CKK_DES3), (PyKCS11.CKA_TOKEN, PyKCS11.CK_FALSE),
                                         (PyKCS11.CKA_VALUE, des3)])
        assert value(session, des3_key, PyKCS11.CKA_VALUE) == bytes(des3)
        secret = session.findObjects([(PyKCS11.CKA_CLASS, PyKCS11.CKO_SECRET_KEY),
                                      (PyKCS11.CKA_KEY_TYPE, PyKCS11.CKK_DES3)])
        assert [h.value() for h in secret] == [des3_key.value()], secret

        session.closeSession()
        print("pykcs11: certificate attributes equal the file's, SM2 X and Y and the DES3 value read back")


if __name__ == "__main__":
    main(sys.argv[1])
