"""Reads what the release tests check in a Windows executable: its machine, its flags, its stack,
its subsystem, its imports and its version resource (the fixed file version and the string table)."""
import struct

MACHINE_I386, MACHINE_AMD64 = 0x14C, 0x8664
PE32, PE32_PLUS = 0x10B, 0x20B
SUBSYSTEM_GUI, SUBSYSTEM_CONSOLE = 2, 3
RT_VERSION = 16
LARGE_ADDRESS_AWARE = 0x20


class PeInfo:
    def __init__(self, data):
        if data[:2] != b"MZ":
            raise ValueError("not an executable")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE header")
        self.machine, sections, _, _, _, opt_size, self.characteristics = struct.unpack_from("<HHIIIHH", data, pe + 4)
        opt = pe + 24
        self.magic = struct.unpack_from("<H", data, opt)[0]
        self.subsystem = struct.unpack_from("<H", data, opt + 68)[0]
        self.stack_reserve, self.stack_commit = struct.unpack_from("<II" if self.magic == PE32 else "<QQ", data, opt + 72)
        directories = opt + (96 if self.magic == PE32 else 112)
        self._import_rva, _ = struct.unpack_from("<II", data, directories + 1 * 8)
        res_rva, _ = struct.unpack_from("<II", data, directories + 2 * 8)
        self._data = data
        self._sections = []
        for i in range(sections):
            s = opt + opt_size + 40 * i
            vsize, va, raw_size, raw = struct.unpack_from("<IIII", data, s + 8)
            self._sections.append((va, max(vsize, raw_size), raw))
        self._res = self._offset(res_rva) if res_rva else None

    def _offset(self, rva):
        for va, size, raw in self._sections:
            if va <= rva < va + size:
                return raw + rva - va
        raise ValueError("address outside every section")

    def _entries(self, directory):
        named, ids = struct.unpack_from("<HH", self._data, directory + 12)
        for i in range(named + ids):
            name, target = struct.unpack_from("<II", self._data, directory + 16 + 8 * i)
            yield name, target

    def _cstring(self, rva):
        start = self._offset(rva)
        return self._data[start:self._data.index(b"\0", start)].decode("ascii", "replace")

    def imports(self):
        """{library name in lower case: [function names imported by name]}."""
        out = {}
        if not self._import_rva:
            return out
        wide = self.magic == PE32_PLUS
        entry, high = (8, 1 << 63) if wide else (4, 1 << 31)
        at = self._offset(self._import_rva)
        while True:
            lookup, _, _, name, first = struct.unpack_from("<IIIII", self._data, at)
            if not name:
                return out
            names = out.setdefault(self._cstring(name).lower(), [])
            thunk = self._offset(lookup or first)
            while True:
                value = struct.unpack_from("<Q" if wide else "<I", self._data, thunk)[0]
                if not value:
                    break
                if not value & high:
                    names.append(self._cstring((value & 0x7FFFFFFF) + 2))
                thunk += entry
            at += 20

    def version_resource_span(self):
        """(file offset, size) of the first RT_VERSION resource, or None."""
        if self._res is None:
            return None
        for name, target in self._entries(self._res):
            if name != RT_VERSION:
                continue
            node = target
            while node & 0x80000000:  # the name and language levels down to the data entry
                _, node = next(self._entries(self._res + (node & 0x7FFFFFFF)))
            rva, size = struct.unpack_from("<II", self._data, self._res + node)
            return self._offset(rva), size
        return None

    def version_resource(self):
        """The first RT_VERSION resource's bytes, or None."""
        span = self.version_resource_span()
        return None if span is None else self._data[span[0]:span[0] + span[1]]

    def version(self):
        """(fixed file version "a.b.c.d", {string-table key: value}) or None."""
        block = self.version_resource()
        if block is None:
            return None
        key, value, children = _block(block, 0)
        if key != "VS_VERSION_INFO" or struct.unpack_from("<I", value, 0)[0] != 0xFEEF04BD:
            raise ValueError("malformed version resource")
        ms, ls = struct.unpack_from("<II", value, 8)
        fixed = "%d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
        strings = {}
        for k, _, tables in children:
            if k == "StringFileInfo":
                for _, _, entries in tables:
                    for name, text, _ in entries:
                        strings[name] = text
        return fixed, strings


def _align(n):
    return (n + 3) & ~3


def _block(data, at):
    """One node of a version resource: (key, value, children)."""
    length, value_length, kind = struct.unpack_from("<HHH", data, at)
    if length < 6:
        raise ValueError("malformed version resource")
    end = at + length
    p = at + 6
    key_end = data.index(b"\0\0", p)
    while (key_end - p) % 2:
        key_end = data.index(b"\0\0", key_end + 1)
    key = data[p:key_end].decode("utf-16-le")
    p = _align(key_end + 2)
    if kind == 1:  # text: the length counts UTF-16 units, the terminator included
        value = data[p:p + 2 * value_length].decode("utf-16-le").rstrip("\0")
        p += 2 * value_length
    else:
        value = data[p:p + value_length]
        p += value_length
    children = []
    p = _align(p)
    while p < end:
        child = _block(data, p)
        children.append(child)
        p = _align(p + struct.unpack_from("<H", data, p)[0])
    return key, value, children
