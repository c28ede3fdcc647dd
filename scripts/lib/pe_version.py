#!/usr/bin/env python3
"""Prints the version resource of a Windows DLL as the file's properties show
it: "FILEVERSION PRODUCTVERSION FileVersion-text ProductVersion-text".

Reads the PE file's resource directory itself (type 16, RT_VERSION), so that
it needs nothing but Python.
    pe_version.py FILE
"""
import struct
import sys


def resource_data(pe, wanted_type):
    (pe_offset,) = struct.unpack_from("<I", pe, 0x3C)
    if pe[pe_offset:pe_offset + 4] != b"PE\0\0":
        raise ValueError("not a PE file")
    sections, optional_size = struct.unpack_from("<H12xH", pe, pe_offset + 6)
    optional = pe_offset + 24
    magic = struct.unpack_from("<H", pe, optional)[0]
    directories = optional + (96 if magic == 0x10B else 112)
    resource_rva, _ = struct.unpack_from("<II", pe, directories + 2 * 8)
    table = optional + optional_size
    for i in range(sections):
        _, vsize, vaddr, rawsize, rawptr = struct.unpack_from("<8sIIII", pe, table + 40 * i)
        if vaddr <= resource_rva < vaddr + max(vsize, rawsize):
            base = rawptr + resource_rva - vaddr
            delta = vaddr - rawptr
            break
    else:
        raise ValueError("no resource section")

    def entries(offset):
        named, ids = struct.unpack_from("<12xHH", pe, base + offset)
        for n in range(named + ids):
            name, target = struct.unpack_from("<II", pe, base + offset + 16 + 8 * n)
            yield name, target

    for name, target in entries(0):
        if name == wanted_type and target & 0x80000000:
            for _, by_name in entries(target & 0x7FFFFFFF):
                for _, leaf in entries(by_name & 0x7FFFFFFF):
                    rva, size = struct.unpack_from("<II", pe, base + leaf)
                    return pe[rva - delta:rva - delta + size]
    return None


def version_strings(info):
    """Every VALUE of the StringFileInfo blocks, by name."""
    values = {}

    def walk(offset, end, depth):
        while offset + 6 <= end:
            length, value_length, _ = struct.unpack_from("<HHH", info, offset)
            if length == 0:
                break
            key_end = offset + 6
            while info[key_end:key_end + 2] != b"\0\0":
                key_end += 2
            key = info[offset + 6:key_end].decode("utf-16-le")
            value_at = (key_end + 2 + 3) & ~3
            if depth == 2 and value_length:
                text = info[value_at:value_at + 2 * value_length].decode("utf-16-le")
                values[key] = text.rstrip("\0")
            elif depth < 2 and key != "VarFileInfo":
                walk(value_at, offset + length, depth + 1)
            offset = (offset + length + 3) & ~3

    length, value_length, _ = struct.unpack_from("<HHH", info, 0)
    children = (6 + len("VS_VERSION_INFO\0") * 2 + 3) & ~3
    children = (children + value_length + 3) & ~3
    walk(children, length, 0)
    return values


def main():
    pe = open(sys.argv[1], "rb").read()
    try:
        info = resource_data(pe, 16)
    except (ValueError, struct.error) as problem:
        print("%s: %s" % (sys.argv[1], problem), file=sys.stderr)
        return 1
    if info is None:
        print("%s: no version resource" % sys.argv[1], file=sys.stderr)
        return 1
    at = info.find(struct.pack("<I", 0xFEEF04BD))
    fms, fls, pms, pls = struct.unpack_from("<4I", info, at + 8)
    numbers = lambda ms, ls: "%d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
    strings = version_strings(info)
    print(numbers(fms, fls), numbers(pms, pls), strings.get("FileVersion", "-"), strings.get("ProductVersion", "-"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
