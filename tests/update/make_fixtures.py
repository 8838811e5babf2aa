#!/usr/bin/env python3
"""Builds the identification tests' fixture files from one table.

Each row becomes a resource-only DLL: the version resource is written byte by byte here (so
rows can also hold what no resource compiler writes: binary values, missing Translation,
zero and overlong lengths), wrapped by windres and linked by ld, PE32 with the i686 tools
and PE32+ with the x86_64 ones. Damaged PE files are cut or patched from a good one.

usage: make_fixtures.py OUTDIR I686_WINDRES I686_LD X64_WINDRES X64_LD PREPROCESSOR [RC INCLUDES...]
"""
import os
import struct
import subprocess
import sys

# ---------------------------------------------------------------------------------------------
# Version resource (32-bit layout)


def pad4(b):
    return b + b"\0" * (-len(b) % 4)


def block(key, value=b"", vtype=1, vlen=None, children=b"", length=None):
    """One block; children are already padded. vlen defaults to the value's own size."""
    head_key = key.encode("utf-16-le") + b"\0\0"
    body = pad4(struct.pack("<HHH", 0, 0, 0) + head_key)
    body += value
    if children:
        body = pad4(body) + children
    if vlen is None:
        vlen = len(value) // 2 if vtype == 1 else len(value)
    if length is None:
        length = len(body)
    return pad4(struct.pack("<HHH", length, vlen, vtype) + body[6:])


def text(key, value):
    return block(key, value.encode("utf-16-le") + b"\0\0", vtype=1)


def binary(key, data):
    return block(key, data, vtype=0)


def fixed(version, flags=0, mask=0x3F):
    a, b, c, d = version
    return struct.pack("<13I", 0xFEEF04BD, 0x00010000, (a << 16) | b, (c << 16) | d, (a << 16) | b, (c << 16) | d,
                       mask, flags, 0x00040004, 2, 0, 0, 0)


def version_resource(version=(1, 0, 0, 0), tables=(), translation=(), extra_children=b"", flags=0):
    """tables: [(langkey, [entry bytes...])]; translation: [32-bit values]."""
    children = b""
    if tables:
        sfi = b"".join(block(key, b"", vtype=1, children=b"".join(entries)) for key, entries in tables)
        children += block("StringFileInfo", children=sfi)
    if translation:
        children += block("VarFileInfo",
                          children=block("Translation", b"".join(struct.pack("<I", t) for t in translation), vtype=0))
    children += extra_children
    return block("VS_VERSION_INFO", fixed(version, flags), vtype=0, children=children)


def strings(**kw):
    return [text(k, v) for k, v in kw.items()]


EIGHT = dict(FileDescription="Fixture Tool", CompanyName="Fixture Works Inc.", FileVersion="1.2.3.4",
             InternalName="fixture", LegalCopyright="Copyright (C) 2015 Fixture Works Inc.",
             OriginalFilename="fixture.dll", ProductName="Fixture Suite", ProductVersion="1.2.3.4")
EN = 0x04B00409

GUARDED_STRINGS = dict(FileDescription="Guarded Tool", FileVersion="1.2.3.4", CompanyName="Guarded Co")
GUARDED = version_resource((1, 2, 3, 4), [("040904b0", strings(**GUARDED_STRINGS))], [EN])
assert 2 * len(GUARDED) + 4 < 0x0400


def with_root_length(resource, length):
    return struct.pack("<H", length) + resource[2:]


def table_past_its_parent():
    """The string table's length runs to the root's end: past its StringFileInfo, over the
    VarFileInfo that follows."""
    var = block("VarFileInfo", children=block("Translation", struct.pack("<I", EN), vtype=0))
    entries = b"".join(strings(**GUARDED_STRINGS))
    table_length = len(block("040904b0", b"", vtype=1, children=entries)) + len(var)
    table = block("040904b0", b"", vtype=1, children=entries, length=table_length)
    return block("VS_VERSION_INFO", fixed((1, 2, 3, 4)), vtype=0, children=block("StringFileInfo", children=table) + var)


def odd_type_string_file_info(vtype, hidden):
    """A StringFileInfo of type word vtype and value length 64: the version API counts the value
    in characters and looks for its children 128 bytes on. hidden: there, inside the value of
    the first block found 64 bytes on, lies a string table of length 0x4000 whose first child
    sends the API's walk 0x2000 bytes on, past the resource; the blocks 64 bytes on form a
    whole tree. Else the whole tree starts 128 bytes on."""
    table = block("040904b0", b"", vtype=1, children=b"".join(strings(**GUARDED_STRINGS)))
    if hidden:
        lure = struct.pack("<HHH", 0x4000, 0, 1) + "040904b0".encode("utf-16-le") + b"\0\0"
        lure += pad4(struct.pack("<HHH", 0x2000, 0, 1) + "X".encode("utf-16-le") + b"\0\0")
        # The filler's value starts 80 bytes on (after its 16-byte header and key).
        filler = block("Pad", b"\0" * 48 + lure, vtype=0)
        value = b"\0" * 64 + filler + table
    else:
        value = b"\0" * 128 + table
    sfi = block("StringFileInfo", value, vtype=vtype, vlen=64)
    var = block("VarFileInfo", children=block("Translation", struct.pack("<I", EN), vtype=0))
    return block("VS_VERSION_INFO", fixed((1, 2, 3, 4)), vtype=0, children=sfi + var)


def root_shorter_than_its_value(after=b""):
    """A root of 40 bytes (header and key) whose value length says 52: its fixed block would
    lie behind it, over the bytes after it."""
    root = struct.pack("<HHH", 40, 52, 0) + "VS_VERSION_INFO".encode("utf-16-le") + b"\0\0"
    return pad4(root) + after


def string_without_its_zero():
    """FileVersion's value without a terminating zero, its length word counting bytes (16 for
    8 characters): read by that length, the text runs on into the InternalName block."""
    loose = block("FileVersion", "1.2.3.4X".encode("utf-16-le"), vtype=1, vlen=16)
    entries = strings(FileDescription="Zero-less Tool", CompanyName="Zero-less Co") + [loose] + \
        strings(InternalName="fixture")
    return version_resource((1, 2, 3, 4), [("040904b0", entries)], [EN])


# ---------------------------------------------------------------------------------------------
# The table: name, PE32+ or not, version resource bytes (None: no version resource), extra
# RCDATA bytes (marker texts some rules read from the executable itself).

ROWS = [
    ("full32", False, version_resource((1, 2, 3, 4), [("040904b0", strings(**EIGHT))], [EN]), None),
    ("full64", True, version_resource((1, 2, 3, 4), [("040904b0", strings(**EIGHT))], [EN]), None),
    ("only_product", False,
     version_resource((3, 0, 0, 0), [("040904b0", strings(ProductName="Lonely Product", ProductVersion="3, 0"))], [EN]),
     None),
    ("two_tables", False,
     version_resource((1, 0, 0, 0), [("040904b0", strings(ProductName="First Table", CompanyName="Alpha")),
                                     ("040704b0", strings(ProductName="Second Table", CompanyName="Beta"))],
                      [0x04B00407, EN]), None),
    ("comma_versions", False,
     version_resource((2, 0, 1, 5), [("040904e4", strings(CompanyName="Comma Co", FileVersion="2, 0, 1, 5",
                                                          ProductVersion="1, 0", ProductName="Comma"))], [0x04E40409]),
     None),
    ("no_translation", True,
     version_resource((4, 5, 6, 7), [("040904b0", strings(CompanyName="Untranslated", ProductName="Loose"))]), None),
    ("binary_values", False,
     version_resource((1, 0, 0, 0), [("040904b0", strings(CompanyName="Binary Co", ProductName="Binary") +
                                       [binary("Comments", b"\x34\x12"), binary("PrivateBuild", b"\x05")])], [EN]),
     None),
    ("lower_keys", False,
     version_resource((1, 0, 0, 0), [("040904b0", [text("productname", "Lower Case"), text("companyname", "Lower Co"),
                                                   text("FileDescription", "Lower thing")])], [EN]), None),
    ("unknown_child", False,
     version_resource((1, 0, 0, 0), [("040904b0", strings(CompanyName="Kept", ProductName="Kept Product"))], [EN],
                      extra_children=block("Surprise", b"", children=text("X", "y"))), None),
    ("no_version", False, None, b"no version here"),
    ("no_version64", True, None, b"no version here"),
    ("ver_placeholder", False,
     version_resource((1, 0, 0, 0), [("040904b0", strings(CompanyName="P", FileVersion="2.3"))], [EN]), None),
    ("ver_zero", False,
     version_resource((0, 0, 0, 0), [("040904b0", strings(CompanyName="Z", ProductVersion="3.1 (beta)"))], [EN]),
     None),
    ("ver_build", False,
     version_resource((5, 0, 0, 0), [("040904b0", strings(CompanyName="B", FileVersion="5.0.0.12"))], [EN]), None),
    ("ver_own", False,
     version_resource((1, 14, 5, 27), [("040904b0", strings(CompanyName="Own", FileVersion="1.14.5.27",
                                                            ProductVersion="1.0.0.0", ProductName="Own"))], [EN]),
     None),
    # One fixture for each reconciliation step that only it decides.
    ("ver_step2", False,
     version_resource((3, 1, 0, 0), [("040904b0", strings(CompanyName="S2", ProductVersion="3.2"))], [EN]), None),
    ("ver_step3", False,
     version_resource((4, 2, 0, 0), [("040904b0", strings(CompanyName="S3", FileVersion="4.2 (build 7)",
                                                          ProductVersion="4.2.7"))], [EN]), None),
    ("ver_step5", False,
     version_resource((1, 0, 0, 0), [("040904b0", strings(CompanyName="S5", ProductVersion="2.7 beta"))], [EN]), None),
    ("ver_step6", False,
     version_resource((0, 0, 0, 5), [("040904b0", strings(CompanyName="S6", ProductVersion="7"))], [EN]), None),
    # A row of the if/else chain (FileVersion) whose answer the reconciliation would change.
    ("chain_row", False,
     version_resource((1, 0, 0, 0), [("040904b0", strings(ProductName="Dell Display Manager", CompanyName="Dell Inc.",
                                                          FileVersion="2.1", ProductVersion="2.5.3"))], [EN]), None),
    # A root value that holds the four version words but is shorter than the fixed block.
    ("short_fixed", False,
     block("VS_VERSION_INFO", fixed((7, 8, 9, 10))[:16], vtype=0,
           children=block("StringFileInfo", children=block("040904b0", b"", vtype=1,
                                                           children=b"".join(strings(CompanyName="Short Co"))))),
     None),
    # Two blocks whose length words lie: a zero length and one running past its table.
    ("zero_length", False,
     version_resource((1, 0, 0, 0), [("040904b0", strings(CompanyName="Zero Co") + [b"\0" * 8])], [EN]), None),
    ("overlong", False,
     version_resource((1, 0, 0, 0), [("040904b0", [block("CompanyName", "Long".encode("utf-16-le") + b"\0\0",
                                                         length=0x4000)])], [EN]), None),
    # Roots whose length word claims more than the resource holds (0x0400 is more than twice
    # this one: the room behind it for the ANSI copies of its strings), and a table that
    # reaches past its StringFileInfo into the VarFileInfo after it.
    ("root_0400", False, with_root_length(GUARDED, 0x0400), None),
    ("root_ffff", False, with_root_length(GUARDED, 0xFFFF), None),
    ("child_past_parent", False, table_past_its_parent(), None),
    # StringFileInfo blocks of type words other than 0 and 1: a table hidden where the version
    # API looks, and whole trees as the API walks them.
    ("sfi_type2_hidden", False, odd_type_string_file_info(2, True), None),
    ("sfi_type3_hidden", False, odd_type_string_file_info(3, True), None),
    ("sfi_typeffff_hidden", False, odd_type_string_file_info(0xFFFF, True), None),
    ("sfi_type2_whole", False, odd_type_string_file_info(2, False), None),
    ("sfi_type3_whole", False, odd_type_string_file_info(3, False), None),
    ("sfi_typeffff_whole", False, odd_type_string_file_info(0xFFFF, False), None),
    # Roots whose fixed block lies behind them: at the end of the resource, and over bytes
    # holding a fixed block of another version.
    ("root40_fixed52", False, root_shorter_than_its_value(), None),
    ("root40_fixed52_after", False, root_shorter_than_its_value(fixed((6, 6, 6, 6))), None),
    ("string_without_zero", False, string_without_its_zero(), None),
    # A launcher that the product rows name by its folder.
    ("AbLauncher", True,
     version_resource((1, 0, 0, 0), [("040904b0", strings(ProductName="AbLauncher", CompanyName="Abelssoft"))], [EN]),
     None),
    # Publisher from the copyright when the company is only ", LLC".
    ("llc", False,
     version_resource((1, 0, 0, 0), [("040904b0", strings(CompanyName=", LLC", FileVersion="1.0",
                                                          LegalCopyright="Copyright (C) 2005 Foo Inc."))], [EN]),
     None),
    # A product name that the clean-up clears, with a publisher.
    ("qq", True,
     version_resource((1, 0, 0, 0), [("040904b0", strings(CompanyName="Real Co", ProductName="Q??"))], [EN]), None),
    # Products that the version rows name.
    ("PowerShell", True,
     version_resource((10, 0, 1, 0), [("040904b0", strings(ProductName="PowerShell", CompanyName="Shell Co",
                                                           FileDescription="Shell"))], [EN]), None),
    ("PotPlayer", False,
     version_resource((0, 0, 0, 0), [("040904b0", strings(ProductName="PotPlayer", CompanyName="Pot Co"))], [EN]),
     None),
    ("PotPlayer64", False,
     version_resource((1, 7, 21, 0), [("040904b0", strings(ProductName="PotPlayer", CompanyName="Pot Co"))], [EN]),
     None),
    ("GlyphClient", False,
     version_resource((1, 0, 0, 0), [("040904b0", strings(ProductName="Glyph", CompanyName="Glyph Co"))], [EN]), None),
    ("GlyphClientApp", False,
     version_resource((3, 2, 1, 0), [("040904b0", strings(ProductName="Glyph", CompanyName="Glyph Co"))], [EN]), None),
    ("Grammarly", False,
     version_resource((1, 0, 0, 0), [("040904b0", strings(ProductName="Grammarly", CompanyName="G Co",
                                                          ProductVersion="1.2.79"))], [EN]), None),
    ("Chrome", False,
     version_resource((0, 0, 0, 0), [("040904b0", strings(ProductName="Google Chrome", CompanyName="Gee"))], [EN]),
     None),
    ("Skype", False,
     version_resource((8, 5, 3, 9), [("040904b0", strings(ProductName="Talk", CompanyName="Skype Technologies"))],
                      [EN]), None),
    ("HiSuite", False,
     version_resource((1, 0, 0, 0), [("040904b0", strings(ProductName="HiSuite", CompanyName="Hi Co"))], [EN]), None),
    ("Vuze", False,
     version_resource((1, 0, 0, 0), [("040904b0", strings(ProductName="Vuze", CompanyName="Vu Co"))], [EN]), None),
    ("photoscape", False,
     version_resource((1, 0, 0, 0), [("040904b0", strings(ProductName="Photo", CompanyName="Ph Co"))], [EN]),
     b"..IDR_LANG_EN\0\0\0\0\0\0\x003.7.1\0\0\0\0\0photoscape.."),
    # Programs whose rows read a file beside them (the tests lay the files out).
    ("Ventoy2Disk", True,
     version_resource((1, 0, 0, 0), [("040904b0", strings(ProductName="Ventoy2Disk", CompanyName="Ventoy Team"))],
                      [EN]), None),
    ("YamiTweaker", True,
     version_resource((1, 2, 3, 4), [("040904b0", strings(ProductName="Tweaker Suite", CompanyName="Yamicsoft"))],
                      [EN]), None),
    ("MPCL", True,
     version_resource((9, 8, 7, 6), [("040904b0", strings(ProductName="Tweaker Suite", CompanyName="Yamicsoft"))],
                      [EN]), None),
    ("cpuz", True,
     version_resource((2, 8, 0, 0), [("040904b0", strings(ProductName="CPU-Z", CompanyName="CPUID"))], [EN]), None),
    ("firefox", False,
     version_resource((115, 3, 0, 0), [("040904b0", strings(ProductName="Firefox", CompanyName="Mozilla Corporation"))],
                      [EN]), None),
    ("chrome", False,
     version_resource((0, 0, 0, 0), [("040904b0", strings(ProductName="Google Chrome", CompanyName="Google LLC"))],
                      [EN]), None),
    ("Advanced", False,
     version_resource((7, 1, 0, 0), [("040904b0", strings(ProductName="Advanced SystemCare", CompanyName="IO"))],
                      [EN]), None),
]

# ---------------------------------------------------------------------------------------------


def run(cmd):
    subprocess.run(cmd, check=True)


def build_dll(out, name, is64, resource, rcdata, tools):
    windres, ld = tools[is64]
    work = os.path.join(out, "work")
    os.makedirs(work, exist_ok=True)
    rc = os.path.join(work, name + ".rc")
    lines = []
    if resource is not None:
        with open(os.path.join(work, name + ".ver"), "wb") as f:
            f.write(resource)
        lines.append('1 16 "%s.ver"' % name)
    if rcdata is not None:
        with open(os.path.join(work, name + ".dat"), "wb") as f:
            f.write(rcdata)
        lines.append('2 10 "%s.dat"' % name)
    with open(rc, "w") as f:
        f.write("\n".join(lines) + "\n")
    obj = os.path.join(work, name + ".o")
    run([windres] + tools["pp"] + ["-I", work, rc, "-O", "coff", "-o", obj])
    run([ld, "--dll", "--entry=0", "-o", os.path.join(out, name + ".dll"), obj])


def damaged(out):
    with open(os.path.join(out, "full32.dll"), "rb") as f:
        good = f.read()
    lfanew = struct.unpack_from("<i", good, 60)[0]

    def patched(offset):
        b = bytearray(good)
        struct.pack_into("<i", b, 60, offset)
        return bytes(b)

    files = {
        "bad_mz_only.dll": b"MZ",
        "bad_truncated_dos.dll": good[:40],
        "bad_truncated_nt.dll": good[:lfanew + 100],  # ends inside the NT header block
        "bad_negative_lfanew.dll": patched(-8),
        "bad_huge_lfanew.dll": patched(0x7FFFFFF0),
        "bad_lfanew_at_end.dll": patched(len(good) - 4),  # "PE\0\0" there would still leave no header
        "bad_text.dll": b"This is only a text file.\r\n",
        "bad_empty.dll": b"",
    }
    for name, data in files.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
    version_data_outside(out)


def version_entry(image):
    """The file offset of the data entry of the first version resource of a PE image."""
    lfanew = struct.unpack_from("<I", image, 60)[0]
    sections, optional_size = struct.unpack_from("<H", image, lfanew + 6)[0], struct.unpack_from("<H", image, lfanew + 20)[0]
    optional = lfanew + 24
    directories = optional + (112 if struct.unpack_from("<H", image, optional)[0] == 0x20B else 96)
    rsrc_rva = struct.unpack_from("<I", image, directories + 8 * 2)[0]
    for i in range(sections):
        va, raw_size, raw = struct.unpack_from("<III", image, optional + optional_size + 40 * i + 12)
        if va <= rsrc_rva < va + raw_size:
            root = raw + rsrc_rva - va
            break
    else:
        raise SystemExit("no resource section")

    def child(directory, wanted=None):
        named, ids = struct.unpack_from("<HH", image, directory + 12)
        for e in range(named + ids):
            name, target = struct.unpack_from("<II", image, directory + 16 + 8 * e)
            if wanted is None or name == wanted:
                return root + (target & 0x7FFFFFFF)
        raise SystemExit("no version resource")

    return child(child(child(root, 16)))


def version_data_outside(out):
    """A sound image whose version data entry leads outside the file: a size larger than the
    file, an address outside its section, one far outside the image."""
    with open(os.path.join(out, "full64.dll"), "rb") as f:
        good = f.read()
    entry = version_entry(good)
    rva, size = struct.unpack_from("<II", good, entry)
    for name, new_rva, new_size in (("data_size_past_file", rva, len(good) + 4096),
                                    ("data_rva_5000", 0x5000, size),
                                    ("data_rva_7fff0000", 0x7FFF0000, size)):
        b = bytearray(good)
        struct.pack_into("<II", b, entry, new_rva, new_size)
        with open(os.path.join(out, name + ".dll"), "wb") as f:
            f.write(bytes(b))


def main():
    out, i686_windres, i686_ld, x64_windres, x64_ld, preprocessor = sys.argv[1:7]
    extra_rc = sys.argv[7:]
    os.makedirs(out, exist_ok=True)
    pp = ["--preprocessor=" + preprocessor, "--preprocessor-arg=-E", "--preprocessor-arg=-xc",
          "--preprocessor-arg=-DRC_INVOKED"]
    tools = {False: (i686_windres, i686_ld), True: (x64_windres, x64_ld), "pp": pp}
    for name, is64, resource, rcdata in ROWS:
        build_dll(out, name, is64, resource, rcdata, tools)
    damaged(out)
    # The program's own resources, linked as a PE32 image: same version resource, 32-bit.
    if extra_rc:
        rc, includes = extra_rc[0], extra_rc[1:]
        obj = os.path.join(out, "work", "VoltAtlas32.o")
        args = [i686_windres] + pp
        for inc in includes:
            args += ["-I", inc]
        run(args + ["-I", os.path.dirname(rc), rc, "-O", "coff", "-o", obj])
        run([i686_ld, "--dll", "--entry=0", "-o", os.path.join(out, "VoltAtlas32.dll"), obj])
    with open(os.path.join(out, "stamp"), "w") as f:
        f.write("ok\n")


if __name__ == "__main__":
    main()
