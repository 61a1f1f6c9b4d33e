#!/usr/bin/env python3
"""Writes one text with the name, copyright and licence text of every third-party library
Qt's source tree says it carries (its qt_attribution.json files), leaving out the ones a
Windows build of Core, Gui, Widgets and Test does not use.

Usage: qt-attributions.py QTBASE_SOURCE OUT"""
import json
import pathlib
import sys

# Parts of the tree the static Windows build does not compile in.
NOT_BUILT = ("src/3rdparty/libjpeg", "src/3rdparty/freetype", "src/3rdparty/xcb", "src/3rdparty/wasm",
             "src/3rdparty/android", "src/3rdparty/gradle", "src/3rdparty/libpsl",
             "src/3rdparty/VulkanMemoryAllocator", "src/3rdparty/forkfd", "src/3rdparty/pixman",
             "src/gui/opengl", "src/gui/vulkan", "src/network", "src/dbus", "src/plugins/platforms/cocoa")


def main():
    source, out = pathlib.Path(sys.argv[1]), sys.argv[2]
    parts = []
    for path in sorted(source.glob("src/**/qt_attribution.json")):
        folder = path.parent
        if str(folder.relative_to(source)).startswith(NOT_BUILT):
            continue
        entries = json.loads(path.read_text(encoding="utf-8"), strict=False)  # some hold raw tabs
        for entry in entries if isinstance(entries, list) else [entries]:
            title = "%s %s" % (entry.get("Name", folder.name), entry.get("Version", ""))
            text = ["=" * 78, title.strip(), "Licence: %s" % entry.get("License", "")]
            copyright_ = entry.get("Copyright", "")
            text.append("Copyright: " + ("\n".join(copyright_) if isinstance(copyright_, list) else copyright_))
            for name in str(entry.get("LicenseFile", "")).split():
                licence = folder / name
                if licence.is_file():
                    text += ["", licence.read_text(encoding="utf-8", errors="replace").rstrip()]
            parts.append("\n".join(text))
    pathlib.Path(out).write_text("\n\n".join(parts) + "\n", encoding="utf-8")


if __name__ == "__main__":
    main()
