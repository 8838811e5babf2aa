#!/usr/bin/env python3
"""Checks, with pefile as an independent reader, what the identification test read.

The test writes one line per file: its Windows path, PE32 / PE32+ / NOTPE, the fixed file
version and the eight version strings as the reader returns them (tabs, line breaks and
backslashes escaped). For every file pefile reads, the PE kind, the fixed version and the
eight strings must agree, the strings after the same conversions the reader makes: the first
string table, else (when it names no file version, company or description) the table of the
first translation; ", " becomes "." in both version strings.
"""
import struct
import sys

import pefile

FIELDS = ["FileDescription", "CompanyName", "FileVersion", "InternalName", "LegalCopyright", "OriginalFilename",
          "ProductName", "ProductVersion"]


def unescape(s):
    out, i = [], 0
    while i < len(s):
        if s[i] == "\\" and i + 1 < len(s):
            out.append({"t": "\t", "r": "\r", "n": "\n", "\\": "\\"}.get(s[i + 1], s[i + 1]))
            i += 2
        else:
            out.append(s[i])
            i += 1
    return "".join(out)


def unix_path(windows_path):
    assert windows_path[:2].upper() == "Z:", windows_path
    return windows_path[2:].replace("\\", "/")


def lookup(entries, key):
    for k, v in entries:
        if k.lower() == key.lower():
            return v
    return ""


def within_block(pe, table, key, value):
    """pefile reads a string value as far as its length word says; the reader stops at the end
    of the value's own block (a length that counts bytes, a value without its zero)."""
    key_offset, value_offset = table.entries_offsets[key]
    start = key_offset - 6  # the block's header: length, value length, type
    end = start + struct.unpack_from("<H", pe.__data__, start)[0]
    return value[:max(0, (end - value_offset) // 2)]


def string_file_info_types(data):
    """The type words of the root's StringFileInfo children, along the tree the version API
    walks."""
    def word(at):
        return struct.unpack_from("<H", data, at)[0]

    def pad(at):
        return (at + 3) & ~3

    def value_at(at):
        q = at + 6
        while word(q) != 0:
            q += 2
        return q, pad(q + 2)

    types = []
    _, value = value_at(0)
    at, end = pad(value + word(2) * (2 if word(4) != 0 else 1)), word(0)
    while at + 6 <= end and word(at) != 0:
        key_end, _ = value_at(at)
        if data[at + 6:key_end].decode("utf-16-le", "replace") == "StringFileInfo":
            types.append(word(at + 4))
        at = pad(at + word(at))
    return types


def expected_strings(pe):
    tables = []
    translation = None
    for file_info in getattr(pe, "FileInfo", []) or []:
        for entry in file_info:
            for st in getattr(entry, "StringTable", []) or []:
                tables.append((st.LangID.decode("latin-1"),
                               [(k.decode("utf-8", "replace"), within_block(pe, st, k, v.decode("utf-8", "replace")))
                                for k, v in st.entries.items()]))
            for var in getattr(entry, "Var", []) or []:
                value = var.entry.get(b"Translation") if hasattr(var, "entry") else None
                if value and translation is None:
                    translation = value.split()[0] if isinstance(value, str) else None
    values = {f: "" for f in FIELDS}
    if tables:
        for f in FIELDS:
            values[f] = lookup(tables[0][1], f)
    if not (values["FileVersion"] or values["CompanyName"] or values["FileDescription"]):
        values = {f: "" for f in FIELDS}
        if translation:
            # pefile prints the translation as "0x0409 0x04b0"; the table key is "040904b0".
            lang, cp = [int(x, 16) for x in translation_pair(pe)]
            key = "%04x%04x" % (lang, cp)
            for lang_id, entries in tables:
                if lang_id.lower() == key:
                    for f in FIELDS:
                        values[f] = lookup(entries, f)
                    break
    for f in ("FileVersion", "ProductVersion"):
        values[f] = values[f].replace(", ", ".")
    return values


def version_resource_bytes(pe):
    """The bytes of the first version resource (type 16), or None."""
    for rtype in getattr(getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None), "entries", []) or []:
        if rtype.id != 16:
            continue
        for name in rtype.directory.entries:
            for lang in name.directory.entries:
                # Data that lies outside the file is no resource the reader hands on.
                rva, size = lang.data.struct.OffsetToData, lang.data.struct.Size
                section = pe.get_section_by_rva(rva)
                if section is None or rva + size > section.VirtualAddress + section.SizeOfRawData or \
                        pe.get_offset_from_rva(rva) + size > len(pe.__data__):
                    return None
                return pe.get_data(rva, size)
    return None


def tree_is_whole(data):
    """The reader hands on only a whole tree in the 32-bit layout: the root within the resource,
    every block within its parent with its key ending inside it, and only zero bytes after a
    zero length word. Anything else reads as no version resource at all."""
    def word(at):
        return struct.unpack_from("<H", data, at)[0]

    def pad(at):
        return (at + 3) & ~3

    def children_whole(first, end, depth):
        at = first
        while at < end:
            if end - at < 2:
                return False
            length = word(at)
            if length == 0:  # ends the level
                return not any(data[at:end])
            if not block_whole(at, end, depth):
                return False
            at = pad(at + length)
        return True

    def block_whole(at, limit, depth):
        length = word(at)
        if length < 6 or length > limit - at or depth > 16:
            return False
        end = at + length
        q = at + 6
        while True:
            if end - q < 2:
                return False
            if word(q) == 0:
                break
            q += 2
        value = pad(q + 2)
        # The version API counts the value in characters for every type word but 0.
        vlen = word(at + 2) * (2 if word(at + 4) != 0 else 1)
        return children_whole(pad(value + vlen), end, depth + 1)

    if data is None or len(data) < 6 or word(4) >= 2:
        return False
    return block_whole(0, len(data), 1)


def translation_pair(pe):
    for file_info in pe.FileInfo:
        for entry in file_info:
            for var in getattr(entry, "Var", []) or []:
                value = var.entry.get(b"Translation")
                if value:
                    return value.split()[:2]
    return None


def main():
    lines = open(sys.argv[1], "rb").read().decode("cp1252", "replace").splitlines()
    checked = failures = rejected = damaged = odd_types = 0
    for line in lines:
        cols = [unescape(c) for c in line.split("\t")]
        path, kind, fixed, ours = cols[0], cols[1], cols[2], dict(zip(FIELDS, cols[3:11]))
        unix = unix_path(path)
        data = open(unix, "rb").read()
        problems = []
        try:
            pe = pefile.PE(data=data, fast_load=True)
        except pefile.PEFormatError:
            rejected += 1
            if kind != "NOTPE":
                problems.append("pefile rejects it, we say %s" % kind)
        else:
            lfanew = pe.DOS_HEADER.e_lfanew
            whole_header = 0 <= lfanew and lfanew + 248 <= len(data)
            want_kind = ("PE32+" if pe.OPTIONAL_HEADER.Magic == 0x20B else "PE32") if whole_header else "NOTPE"
            if kind != want_kind:
                problems.append("kind %s, pefile %s" % (kind, want_kind))
            pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
            whole = tree_is_whole(version_resource_bytes(pe))
            want_fixed = ""
            # A root value shorter than the 52-byte fixed block, or a fixed block reaching past
            # the root (header and key take 40 bytes), holds no version for us.
            root = getattr(pe, "VS_VERSIONINFO", None)
            short_root = bool(root) and (root[0].ValueLength < 52 or root[0].Length < 40 + 52)
            if getattr(pe, "VS_FIXEDFILEINFO", None) and not short_root and whole:
                f = pe.VS_FIXEDFILEINFO[0]
                want_fixed = "%d.%d.%d.%d" % (f.FileVersionMS >> 16, f.FileVersionMS & 0xFFFF,
                                              f.FileVersionLS >> 16, f.FileVersionLS & 0xFFFF)
            if fixed != want_fixed:
                problems.append("fixed version %r, pefile %r" % (fixed, want_fixed))
            # pefile reads no StringFileInfo of another type word: no strings to compare.
            odd = whole and any(t not in (0, 1) for t in string_file_info_types(version_resource_bytes(pe)))
            odd_types += odd
            want = expected_strings(pe) if whole else {f: "" for f in FIELDS}
            damaged += not whole and bool(getattr(pe, "VS_VERSIONINFO", None))
            for field in FIELDS if not odd else []:
                try:
                    want_text = want[field].encode("cp1252").decode("cp1252")
                except UnicodeEncodeError:
                    continue  # not representable in the ANSI code page: nothing to compare
                if ours[field] != want_text:
                    problems.append("%s %r, pefile %r" % (field, ours[field], want_text))
            checked += 1
        if problems:
            failures += 1
            print("%s: %s" % (path, "; ".join(problems)))
    print("pefile: %d files compared, %d rejected by pefile, %d with a damaged version resource, "
          "%d with a StringFileInfo pefile does not read, %d differ" % (checked, rejected, damaged, odd_types, failures))
    if checked < 30:
        print("too few files were read: the test output is incomplete")
        return 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
