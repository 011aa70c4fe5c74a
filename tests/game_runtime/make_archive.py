#!/usr/bin/env python3
"""Writes a runtime archive for the tests from a description, hostile entries included.

    make_archive.py OUT FORMAT ENTRIES
    make_archive.py --serve


FORMAT is zip, tar.gz, tar (no compression) or tar.gz.gz (compressed twice). ENTRIES is a JSON
list of objects: name, type (file, dir, symlink, hardlink, fifo, chardev, blockdev), data,
repeat (data repeated that many times), mode, target (of a link), and for ZIP system (3 Unix,
0 MS-DOS), no_mode (no Unix mode stored) and stored (no compression).

With --serve it writes one archive for every line of standard input, a JSON object with out,
format and entries, and answers each with one line: "ok", or "error " and the reason. A test
binary keeps one such writer for all its archives instead of starting Python for each.
"""
import gzip
import io
import json
import sys
import tarfile
import zipfile

FILE_TYPES = {"file": 0o100000, "dir": 0o040000, "symlink": 0o120000}
TAR_TYPES = {
    "file": tarfile.REGTYPE, "dir": tarfile.DIRTYPE, "symlink": tarfile.SYMTYPE,
    "hardlink": tarfile.LNKTYPE, "fifo": tarfile.FIFOTYPE, "chardev": tarfile.CHRTYPE,
    "blockdev": tarfile.BLKTYPE,
}


def entry_data(entry):
    return entry.get("data", "").encode() * entry.get("repeat", 1)


def default_mode(kind):
    return 0o755 if kind == "dir" else 0o777 if kind == "symlink" else 0o644


def write_zip(out, entries):
    with zipfile.ZipFile(out, "w") as archive:
        for entry in entries:
            kind = entry.get("type", "file")
            info = zipfile.ZipInfo(entry["name"])
            info.create_system = entry.get("system", 3)
            mode = entry.get("mode", default_mode(kind))
            info.external_attr = 0
            if info.create_system == 3 and not entry.get("no_mode"):
                info.external_attr = (FILE_TYPES[kind] | mode) << 16
            if kind == "dir":
                info.external_attr |= 0x10
            data = entry["target"].encode() if kind == "symlink" else entry_data(entry)
            stored = entry.get("stored") or kind == "dir"
            info.compress_type = zipfile.ZIP_STORED if stored else zipfile.ZIP_DEFLATED
            archive.writestr(info, data)


def write_tar(out, entries, layers):
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.GNU_FORMAT) as archive:
        for entry in entries:
            kind = entry.get("type", "file")
            info = tarfile.TarInfo(entry["name"])
            info.type = TAR_TYPES[kind]
            info.mode = entry.get("mode", default_mode(kind))
            info.linkname = entry.get("target", "")
            if kind == "file":
                data = entry_data(entry)
                info.size = len(data)
                archive.addfile(info, io.BytesIO(data))
            else:
                archive.addfile(info)
    payload = raw.getvalue()
    for _ in range(layers):
        payload = gzip.compress(payload)
    with open(out, "wb") as file:
        file.write(payload)


def write_archive(out, kind, entries):
    if kind == "zip":
        write_zip(out, entries)
    else:
        write_tar(out, entries, {"tar": 0, "tar.gz": 1, "tar.gz.gz": 2}[kind])


def serve():
    for line in sys.stdin:
        request = json.loads(line)
        try:
            write_archive(request["out"], request["format"], request["entries"])
            answer = "ok"
        except Exception as error:  # the test shows it; the writer stays for the next one
            answer = "error " + repr(error).replace("\n", " ")
        sys.stdout.write(answer + "\n")
        sys.stdout.flush()


def main():
    if sys.argv[1:] == ["--serve"]:
        serve()
    else:
        write_archive(sys.argv[1], sys.argv[2], json.loads(sys.argv[3]))


if __name__ == "__main__":
    main()
