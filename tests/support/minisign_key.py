"""Unencrypted minisign keys in the form the launcher's key setting takes.

The setting is the Base64 of a 113-byte public-key file, whose comment line ends in the key id
written in 16 hexadecimal digits (152 characters). minisign writes the id without its leading
zeros, so one key in sixteen has a shorter file, and one in 256 a Base64 form that the build
refuses; a key is drawn again until its file has the full form.
"""
import base64
import pathlib
import subprocess

CONFIGURED_FILE_SIZE = 113


def make_key(public, secret):
    """Makes a key pair at the two paths; answers the Base64 of the public-key file."""
    while True:
        subprocess.run(["minisign", "-G", "-W", "-f", "-p", str(public), "-s", str(secret)],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        public_file = pathlib.Path(public).read_bytes()
        if len(public_file) == CONFIGURED_FILE_SIZE:
            return base64.b64encode(public_file).decode("ascii")
