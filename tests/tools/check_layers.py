#!/usr/bin/env python3
"""Lists every #include "..." of every layer and fails on one that breaks the
layer table: a layer may include its own headers and those of the layers it
is allowed to use, nothing above it and nothing beside it.

    python3 tests/tools/check_layers.py [REPOSITORY_ROOT]

The build already refuses most upward includes (a layer's target sees only
the include folders below it); this check also covers the headers, which the
compiler only sees through the files that include them, and the tests.
"""
import re
import sys
from pathlib import Path

from faults import report

# Each layer and the layers it may use, directly or not. Settings may read
# picture files for folder runs; today the run takes its loader from the
# caller, so its library does not link files, but its tests do.
USES = {
    "core": set(),
    "files": {"core"},
    # The decoder program: the back ends of files/ behind its confinement.
    "decoder": {"core", "files"},
    "filters": {"core"},
    "document": {"core", "filters"},
    "settings": {"core", "filters", "document", "files"},
    "video": {"core"},
    # The programs fork the decoder's zygote from themselves.
    "cli": {"core", "files", "decoder", "filters", "document", "settings", "video"},
    "ui": {"core", "files", "decoder", "filters", "document", "settings", "video"},
    # bench/display.cpp measures the window's image control drawing.
    "bench": {"core", "files", "decoder", "filters", "document", "settings", "video", "ui"},
    # The fuzz targets reach every file format, the configuration's parser in ui/ too.
    "fuzz": {"core", "files", "decoder", "filters", "document", "settings", "video", "ui"},
}
# Test folders that are no layer of their own, and what they may use: the
# thread-count comparisons run every operation through the registry.
TEST_FOLDERS = {"threads": {"core", "files", "filters", "document", "settings"}}
# Headers made by the build, and the layer they belong to.
GENERATED = {"ui_MainWindow.h": "ui"}
SOURCES = (".h", ".hpp", ".cpp")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)


def layer_of(root, path):
    """The layer a file belongs to: its top folder, or for tests/<layer>/ the
    tests of that layer ("tests" for the shared test headers)."""
    parts = path.relative_to(root).parts
    if parts[0] == "tests":
        known = parts[1] in USES or parts[1] in TEST_FOLDERS
        return ("tests", parts[1] if len(parts) > 2 and known else None)
    return (parts[0], None)


def resolve(root, including, name):
    """The file an include names: beside the including file first, then in
    the include folders the build gives (every layer folder, tests/)."""
    candidates = [including.parent / name]
    candidates += [root / layer / name for layer in USES if layer != "bench"]
    candidates.append(root / "tests" / name)
    for c in candidates:
        if c.is_file():
            return c.resolve()
    return None


def main():
    root = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).parents[2]).resolve()
    files = []
    for top in list(USES) + ["tests"]:
        folder = root / top
        if folder.is_dir():
            files += [p for p in sorted(folder.rglob("*")) if p.suffix in SOURCES]
    faults = []
    # The table itself: what a layer may use includes what those layers may
    # use, and no layer may use itself, so the layers form no circle.
    for layer, uses in USES.items():
        if layer in uses:
            faults.append(f"layer table: {layer} uses itself")
        for used in uses:
            if not USES[used] <= uses:
                faults.append(f"layer table: {layer} uses {used} but not all that {used} uses")
    count = 0
    edges = {}  # the layers each layer's includes reach: the picture of the includes
    for path in files:
        top, tested = layer_of(root, path)
        if top == "tests":
            # A layer's tests use what the layer may use, the layer itself and
            # the shared test headers; the shared headers use what any test may.
            own = tested
            if tested in TEST_FOLDERS:
                allowed = set(TEST_FOLDERS[tested])
            elif tested:
                allowed = USES[tested] | {tested}
            else:
                allowed = set(USES) - {"bench"}
            allowed |= {"tests"}
        else:
            own = top
            allowed = USES[top] | {top}
        for name in INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace")):
            count += 1
            if name in GENERATED:
                target = GENERATED[name]
            else:
                found = resolve(root, path, name)
                if found is None:
                    faults.append(f"{path.relative_to(root)}: #include \"{name}\" names no file")
                    continue
                t_top, t_tested = layer_of(root, found)
                target = "tests" if t_top == "tests" else t_top
                # A test header of another layer's tests is not shared.
                if t_top == "tests" and t_tested not in (None, own):
                    target = f"tests/{t_tested}"
            if top != "tests" and target != top:
                edges.setdefault(top, set()).add(target)
            if target not in allowed:
                faults.append(f"{path.relative_to(root)}: #include \"{name}\" reaches {target}, "
                              f"which {own or 'tests'} may not use")
    for layer in USES:
        if layer in edges:
            print(f"{layer} -> {', '.join(sorted(edges[layer]))}")
    return report(faults,
                  f"{count} includes in {len(files)} files, {len(faults)} against the layer table")


if __name__ == "__main__":
    sys.exit(main())
