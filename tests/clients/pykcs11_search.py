#!/usr/bin/python3
"""Object search through PyKCS11 on a key set of three containers: "abc"
(RSA, both pairs), "sm2box" (SM2, exchange pair only), "both" (SM2, both
pairs), each pair with its certificate. Arguments: the module, and the test
program that writes the key set."""
import hashlib
import os
import subprocess
import sys
import tempfile

import PyKCS11

CKA_NSS_EMAIL = 0xCE534352

# Container, its pairs' key specs in the order a search returns them.
CONTAINERS = [("abc", [2, 1]), ("sm2box", [1]), ("both", [2, 1])]


def expected(object_class):
    """Handles of one class: slot 1, the class, the key spec, the 1-based
    position of the container in the token's listing (by file name, the
    SHA-1 of the container name)."""
    order = sorted(CONTAINERS, key=lambda c: hashlib.sha1(c[0].encode()).hexdigest())
    handles = []
    for position, (_, specs) in enumerate(order, start=1):
        for spec in specs:
            handles.append(0x01000000 | (object_class << 20) | (spec << 16) | position)
    return handles


def found(session, template):
    return [h.value() for h in session.findObjects(template)]


def main(module, writer):
    with tempfile.TemporaryDirectory() as home:
        env = dict(os.environ, TESSERA_CLIENT_KEYSET_HOME=home)
        subprocess.run([writer, "--gtest_filter=ClientKeySet.Write"], env=env, check=True,
                       stdout=subprocess.DEVNULL)
        os.environ["HOME"] = home
        os.environ.pop("XDG_DATA_HOME", None)
        lib = PyKCS11.PyKCS11Lib()
        lib.load(module)
        session = lib.openSession(1, PyKCS11.CKF_SERIAL_SESSION)

        certificates = found(session, [(PyKCS11.CKA_CLASS, PyKCS11.CKO_CERTIFICATE)])
        assert certificates == expected(PyKCS11.CKO_CERTIFICATE), [hex(h) for h in certificates]
        public_keys = found(session, [(PyKCS11.CKA_CLASS, PyKCS11.CKO_PUBLIC_KEY)])
        assert public_keys == expected(PyKCS11.CKO_PUBLIC_KEY), [hex(h) for h in public_keys]
        try:
            found(session, [(PyKCS11.CKA_CLASS, PyKCS11.CKO_PRIVATE_KEY)])
            raise AssertionError("private keys without login")
        except PyKCS11.PyKCS11Error as error:
            assert error.value == PyKCS11.CKR_USER_NOT_LOGGED_IN, error

        session.login("908172")
        private_keys = found(session, [(PyKCS11.CKA_CLASS, PyKCS11.CKO_PRIVATE_KEY)])
        assert private_keys == expected(PyKCS11.CKO_PRIVATE_KEY), [hex(h) for h in private_keys]

        by_id = found(session, [(PyKCS11.CKA_CLASS, PyKCS11.CKO_CERTIFICATE), (PyKCS11.CKA_ID, b"abc#1")])
        assert len(by_id) == 1 and by_id[0] == expected(PyKCS11.CKO_CERTIFICATE)[0], by_id

        try:
            found(session, [(PyKCS11.CKA_CLASS, PyKCS11.CKO_CERTIFICATE), (CKA_NSS_EMAIL, b"user@example.org")])
            raise AssertionError("CKA_NSS_EMAIL was searched")
        except PyKCS11.PyKCS11Error as error:
            assert error.value == PyKCS11.CKR_ATTRIBUTE_TYPE_INVALID, error
        # The refused search left nothing running in the session.
        assert found(session, [(PyKCS11.CKA_CLASS, PyKCS11.CKO_CERTIFICATE)]) == certificates

        session.logout()
        session.closeSession()
        print("pykcs11: certificate, public and private key searches return the key set's handles")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
