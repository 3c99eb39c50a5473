#!/usr/bin/env python3
"""How a patch folder compresses, kind by kind: its bytes, zstd -19 on each file alone, one
zstd -19 stream over a tar of them all, and 7-Zip's 7z at -mx=9. Prints a Markdown table; the
figures show whether a generated patch packs like a real one.

    bench/compressibility.py <patch folder>
"""

import argparse
import subprocess
import sys
import tempfile
from pathlib import Path

KINDS = (("JSON and JS", (".json", ".js")), ("PNG", (".png",)))


def compressed_size(command, data=None):
    done = subprocess.run(command, input=data, capture_output=True)
    if done.returncode != 0:
        sys.exit(f"compressibility: {' '.join(map(str, command))} failed:\n"
                 f"{done.stderr.decode(errors='replace')}")
    return len(done.stdout)


def one_stream(patch, names):
    tar = subprocess.run(["tar", "--sort=name", "-cf", "-", "-C", patch, "--", *names],
                         capture_output=True, check=True).stdout
    return compressed_size(["zstd", "-19", "-T0", "-c"], tar)


def seven_zip(patch, names):
    with tempfile.TemporaryDirectory() as folder:
        archive, listing = Path(folder) / "kind.7z", Path(folder) / "names"
        listing.write_text("\n".join(names) + "\n")
        subprocess.run(["7zz", "a", "-mx=9", "-bd", "-scsUTF-8", archive, f"@{listing}"],
                       cwd=patch, capture_output=True, check=True)
        return archive.stat().st_size


def shown_size(size):
    return f"{size / 1e6:.2f} MB" if size >= 1e6 else f"{size / 1e3:.1f} KB"


def row(label, patch, files):
    names = [str(file.relative_to(patch)) for file in files]
    size = sum(file.stat().st_size for file in files)
    alone = sum(compressed_size(["zstd", "-19", "-c", file]) for file in files)
    figures = [size, alone, one_stream(patch, names), seven_zip(patch, names)]
    shown = [shown_size(figures[0])] + [
        f"{shown_size(figure)} ({figures[0] / figure:.2f}x)" for figure in figures[1:]]
    return f"| {label} | {len(files)} | " + " | ".join(shown) + " |"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("patch", type=Path)
    patch = parser.parse_args().patch
    files = sorted(file for file in patch.rglob("*") if file.is_file())
    if not files:
        sys.exit(f"compressibility: {patch} holds no file")
    rows = []
    for label, suffixes in KINDS:
        kind = [file for file in files if file.suffix in suffixes]
        if kind:
            rows.append(row(label, patch, kind))
    other = [file for file in files if not any(file.suffix in s for _, s in KINDS)]
    if other:
        rows.append(row("other", patch, other))
    rows.append(row("all", patch, files))
    print("| kind | files | bytes | zstd -19, file by file | zstd -19, one stream | 7z -mx=9 |\n"
          "|---|---|---|---|---|---|\n" + "\n".join(rows))


if __name__ == "__main__":
    main()
