#!/usr/bin/env python3
"""Reads the resources back from a built Windows executable and compares them with the
configuration: version information, icon group 32512 and the application manifest.

    check_resources.py EXE VERSION ICON.ico MANIFEST.xml
"""
import struct
import sys
import xml.etree.ElementTree as ET

import pefile

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
failures = []


def check(name, actual, expected):
    if actual != expected:
        failures.append(f"{name}: {short(actual)}, expected {short(expected)}")


def short(value):
    text = repr(value)
    return text if len(text) <= 300 else text[:300] + "..."


def resource(pe, kind, ident):
    """The data of the one resource of `kind` with `ident` (any language)."""
    for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if entry.id != kind:
            continue
        for item in entry.directory.entries:
            if item.id == ident:
                found = [lang.data.struct for lang in item.directory.entries]
                if len(found) != 1:
                    failures.append(f"resource {kind}/{ident}: {len(found)} languages")
                rva, size = found[0].OffsetToData, found[0].Size
                return pe.get_data(rva, size)
    return None


def ico_images(path):
    data = open(path, "rb").read()
    _, kind, count = struct.unpack_from("<HHH", data, 0)
    assert kind == 1, "not an icon file"
    images = []
    for i in range(count):
        w, h, _, _, planes, bits, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        images.append((w or 256, h or 256, bits, data[offset:offset + size]))
    return images


def main():
    exe, version, ico, manifest = sys.argv[1:5]
    pe = pefile.PE(exe)
    major, minor, patch = (int(part) for part in version.split("."))

    check("subsystem (2: a windowed program)", pe.OPTIONAL_HEADER.Subsystem, 2)

    # Version information: fixed part, one string table, the translation.
    fixed = pe.VS_FIXEDFILEINFO[0]
    packed = ((major << 16) | minor, patch << 16)
    check("file version", (fixed.FileVersionMS, fixed.FileVersionLS), packed)
    check("product version", (fixed.ProductVersionMS, fixed.ProductVersionLS), packed)
    tables = [table for info in pe.FileInfo[0] if info.Key == b"StringFileInfo" for table in info.StringTable]
    check("string tables (language neutral, code page 1200)", [t.LangID for t in tables], [b"000004b0"])
    if tables:
        check("version strings", {k.decode(): v.decode() for k, v in tables[0].entries.items()}, {
            "CompanyName": "quintell",
            "FileDescription": "Pelmora",
            "FileVersion": version,
            "ProductName": "Pelmora",
            "ProductVersion": version,
        })
    translations = [var.entry for info in pe.FileInfo[0] if info.Key == b"VarFileInfo" for var in info.Var]
    check("translation", translations, [{b"Translation": "0x0000 0x04b0"}])

    # Icon group 32512: six 32-bit PNG images of the icon file, in its order.
    group = resource(pe, RT_GROUP_ICON, 32512)
    if group is None:
        failures.append("no icon group 32512")
    else:
        _, kind, count = struct.unpack_from("<HHH", group, 0)
        entries = [struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i) for i in range(count)]
        expected = ico_images(ico)
        check("icon sizes", [(e[0] or 256, e[5]) for e in entries], [(w, bits) for w, _, bits, _ in expected])
        check("icon sizes of the configuration", [e[0] or 256 for e in entries], [16, 24, 32, 48, 64, 256])
        for entry, (w, _, _, image) in zip(entries, expected):
            data = resource(pe, RT_ICON, entry[7])
            check(f"icon image {w}", data, image)
            check(f"icon image {w} is a PNG", (data or b"")[:8], b"\x89PNG\r\n\x1a\n")

    # The manifest: the file itself, depending on the common controls 6.0.0.0.
    data = resource(pe, RT_MANIFEST, 1)
    check("manifest", data, open(manifest, "rb").read())
    ns = {"asm": "urn:schemas-microsoft-com:asm.v1"}
    ids = ET.fromstring(data or b"<x/>").findall("asm:dependency/asm:dependentAssembly/asm:assemblyIdentity", ns)
    check("manifest dependencies", [(i.get("name"), i.get("version")) for i in ids],
          [("Microsoft.Windows.Common-Controls", "6.0.0.0")])

    for failure in failures:
        print("mismatch:", failure)
    print("resources of", exe, "match the configuration" if not failures else "differ from the configuration")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
