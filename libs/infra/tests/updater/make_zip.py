#!/usr/bin/env python3
"""Writes a ZIP archive for the tests: make_zip.py OUT METHOD NAME=FILE... (FILE "-" is empty).

METHOD is store, deflate, bzip2 or lzma (written by zipfile) or xz or zstd (methods 95 and 93,
which zipfile cannot write: the entries are compressed by the lzma module and the zstd tool and
framed here). A NAME is written unchanged, so unsafe names can be tested; a NAME ending in "@"
becomes a symbolic link entry whose target is FILE's text, and one ending in "+x" an executable.
"""
import struct
import subprocess
import sys
import zipfile
import zlib
import lzma

METHODS = {"store": zipfile.ZIP_STORED, "deflate": zipfile.ZIP_DEFLATED,
           "bzip2": zipfile.ZIP_BZIP2, "lzma": zipfile.ZIP_LZMA}


def entries(specs):
    for spec in specs:
        name, _, source = spec.partition("=")
        data = b"" if source == "-" else open(source, "rb").read()
        mode = 0o100644
        if name.endswith("@"):
            name, mode = name[:-1], 0o120777
        elif name.endswith("+x"):
            name, mode = name[:-2], 0o100755
        yield name, data, mode


def framed(out, method, specs):
    local, central = b"", b""
    for name, data, mode in entries(specs):
        if method == 95:
            packed = lzma.compress(data, format=lzma.FORMAT_XZ)
        else:
            packed = subprocess.run(["zstd", "-q", "-c"], input=data, check=True,
                                    capture_output=True).stdout
        raw = name.encode()
        crc = zlib.crc32(data) & 0xFFFFFFFF
        offset = len(local)
        local += struct.pack("<IHHHHHIIIHH", 0x04034B50, 63, 0, method, 0, 0x21, crc,
                             len(packed), len(data), len(raw), 0) + raw + packed
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, (3 << 8) | 63, 63, 0, method,
                               0, 0x21, crc, len(packed), len(data), len(raw), 0, 0, 0, 0,
                               mode << 16, offset) + raw
    count = central.count(b"PK\x01\x02")
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, len(central), len(local), 0)
    with open(out, "wb") as f:
        f.write(local + central + end)


def main():
    out, method, specs = sys.argv[1], sys.argv[2], sys.argv[3:]
    if method in ("xz", "zstd"):
        return framed(out, 95 if method == "xz" else 93, specs)
    with zipfile.ZipFile(out, "w", METHODS[method]) as archive:
        for name, data, mode in entries(specs):
            info = zipfile.ZipInfo(name)
            info.create_system = 3
            info.external_attr = mode << 16
            info.compress_type = METHODS[method]
            archive.writestr(info, data)


if __name__ == "__main__":
    main()
