#!/usr/bin/env python3
# Cuts an executable down to what bindlet inspect reads, for a seed of
# inspect_fuzz: the headers, the section table, and the sections it opens.
# Usage: fuzz/cut_executable.py EXECUTABLE OUTPUT
import struct
import sys

KEPT_ELF = {b".bindlet", b".dynamic", b".dynstr", b".shstrtab"}


def cut_elf(data):
    wide = data[4] == 2
    order = ">" if data[5] == 2 else "<"
    word = "Q" if wide else "I"
    # e_shoff, e_shentsize, e_shnum, e_shstrndx
    shoff = struct.unpack_from(order + word, data, 40 if wide else 32)[0]
    ehsize, _, _, shentsize, shnum, shstrndx = struct.unpack_from(
        order + "6H", data, 52 if wide else 40)
    headers = [bytearray(data[shoff + i * shentsize:shoff + (i + 1) * shentsize])
               for i in range(shnum)]
    at_offset, at_size = (24, 32) if wide else (16, 20)

    def field(h, at):
        return struct.unpack_from(order + word, h, at)[0]

    names = headers[shstrndx]
    names_at = field(names, at_offset)
    out = bytearray(data[:ehsize])
    for h in headers:
        name_at = names_at + struct.unpack_from(order + "I", h, 0)[0]
        name = data[name_at:data.index(b"\0", name_at)]
        offset, size = field(h, at_offset), field(h, at_size)
        if name in KEPT_ELF:
            while len(out) % 8:
                out.append(0)
            struct.pack_into(order + word, h, at_offset, len(out))
            out += data[offset:offset + size]
        else:
            struct.pack_into(order + word, h, at_offset, 0)
    while len(out) % 8:
        out.append(0)
    new_shoff = len(out)
    for h in headers:
        out += h
    # No program headers: the reader needs none.
    struct.pack_into(order + word, out, 40 if wide else 32, new_shoff)
    struct.pack_into(order + word, out, 32 if wide else 28, 0)
    struct.pack_into(order + "H", out, 56 if wide else 44, 0)
    return bytes(out)


def cut_pe(data):
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    coff = pe + 4
    count = struct.unpack_from("<H", data, coff + 2)[0]
    optional_size = struct.unpack_from("<H", data, coff + 16)[0]
    optional = coff + 20
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + (112 if magic == 0x20B else 96)
    imports_rva = struct.unpack_from("<I", data, directories + 8)[0]
    table = optional + optional_size
    out = bytearray(data[:table + 40 * count])
    for i in range(count):
        at = table + 40 * i
        name = data[at:at + 8].rstrip(b"\0")
        virtual_size, virtual_address, raw_size, raw_offset = struct.unpack_from(
            "<IIII", data, at + 8)
        holds_imports = virtual_address <= imports_rva < virtual_address + max(
            virtual_size, raw_size)
        if name == b".bindlet" or holds_imports:
            while len(out) % 16:
                out.append(0)
            struct.pack_into("<II", out, at + 16, raw_size, len(out))
            out += data[raw_offset:raw_offset + raw_size]
        else:
            struct.pack_into("<II", out, at + 16, 0, 0)
    return bytes(out)


def main():
    data = open(sys.argv[1], "rb").read()
    if data[:4] == b"\x7fELF":
        out = cut_elf(data)
    elif data[:2] == b"MZ":
        out = cut_pe(data)
    else:
        sys.exit("cut_executable: neither ELF nor PE: " + sys.argv[1])
    with open(sys.argv[2], "wb") as f:
        f.write(out)


main()
