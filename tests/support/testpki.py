"""A throw-away certificate authority for tests: a root and server certificates for loopback.

    python3 testpki.py <folder>   writes ca.pem, ca.key, server.pem, server.key,
                                  other-ca.pem, other-server.pem, other-server.key

The "other" pair is a second root that the launcher under test does not trust.
"""
import os
import subprocess
import sys


def _openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_authority(folder, prefix="", common_name="Velmoran Test Root"):
    _openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
             "-nodes", "-keyout", f"{prefix}ca.key", "-out", f"{prefix}ca.pem", "-days", "2",
             "-subj", f"/CN={common_name}",
             "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=folder)


def make_server(folder, prefix=""):
    _openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", f"{prefix}server.key", "-out", f"{prefix}server.csr",
             "-subj", "/CN=localhost", cwd=folder)
    ext = os.path.join(folder, f"{prefix}server.ext")
    with open(ext, "w") as f:
        f.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n"
                "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    _openssl("x509", "-req", "-in", f"{prefix}server.csr", "-CA", f"{prefix}ca.pem",
             "-CAkey", f"{prefix}ca.key", "-CAcreateserial", "-out", f"{prefix}server.pem",
             "-days", "2", "-extfile", ext, cwd=folder)


def make_all(folder):
    folder = os.path.abspath(folder)
    os.makedirs(folder, exist_ok=True)
    make_authority(folder)
    make_server(folder)
    make_authority(folder, "other-", "Untrusted Test Root")
    make_server(folder, "other-")


if __name__ == "__main__":
    make_all(sys.argv[1])
