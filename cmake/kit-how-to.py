#!/usr/bin/env python3
"""The kit's HOW-TO.txt: the kit's own introduction, then the packing rules of docs/packing.md as
plain text a team reads in Notepad, wrapped to 78 columns, so that the rules are written once.
cmake/windows-text.cmake then gives it Windows' line ends and a byte order mark.
    kit-how-to.py <intro.txt> <packing.md> <HOW-TO.txt>

It reads the Markdown that docs/packing.md is written in: # and ## headings, paragraphs, "- "
lists, ``` blocks, `code`, **bold** and [links](...). Anything of it left in the text fails.
"""

import re
import sys
import textwrap

WIDTH = 78
INLINE = [
    (re.compile(r"\[([^]]*)\]\((https?://[^)]*)\)"), r"\1 (\2)"),
    (re.compile(r"\[([^]]*)\]\([^)]*\)"), r"\1"),
    (re.compile(r"\*\*([^*]*)\*\*"), r"\1"),
    (re.compile(r"`([^`]*)`"), r"\1"),
]
LEFT_OVER = re.compile(r"`|\*\*|\]\(")


def plain(text):
    for pattern, replacement in INLINE:
        text = pattern.sub(replacement, text)
    return text


def wrapped(text, first="", rest=""):
    return textwrap.wrap(plain(text), WIDTH, initial_indent=first, subsequent_indent=rest,
                         break_long_words=False, break_on_hyphens=False)


def blocks(markdown):
    """The Markdown's blocks in order: (kind, lines), where kind is "#", "##", "code", "-" (one
    list item) or "text"."""
    lines = markdown.splitlines()
    index = 0
    while index < len(lines):
        line = lines[index]
        if not line.strip():
            index += 1
        elif line.startswith("```"):
            end = lines.index("```", index + 1)
            yield "code", lines[index + 1:end]
            index = end + 1
        elif line.startswith(("# ", "## ")):
            kind, title = line.split(" ", 1)
            yield kind, [title]
            index += 1
        else:
            item = line.startswith("- ")
            block = [line[2:] if item else line]
            index += 1
            while (index < len(lines) and lines[index].strip() and
                   not lines[index].startswith(("- ", "```", "#"))):
                block.append(lines[index].strip())
                index += 1
            yield "-" if item else "text", block


def text_of(markdown):
    out = []
    previous = None
    for kind, lines in blocks(markdown):
        joined = " ".join(lines)
        # A list's items follow each other; every other block stands apart, a section by two.
        if kind != "-" or previous != "-":
            out.append("")
        if kind in ("#", "##"):
            title = plain(joined)
            if kind == "##":
                out.append("")
            out += [title, ("=" if kind == "#" else "-") * len(title)]
        elif kind == "code":
            out += ["    " + line for line in lines]
        elif kind == "-":
            out += wrapped(joined, "  - ", "    ")
        else:
            out += wrapped(joined)
        previous = kind
    return "\n".join(out).strip("\n") + "\n"


def main(intro_path, markdown_path, out_path):
    with open(intro_path, encoding="utf-8") as intro, open(markdown_path, encoding="utf-8") as md:
        intro_text, rules = intro.read(), text_of(md.read())
    left = LEFT_OVER.search(rules)
    if left:
        sys.exit(f"{markdown_path}: Markdown left in the plain text at {rules[left.start():][:40]!r}")
    with open(out_path, "w", encoding="utf-8", newline="\n") as out:
        out.write(intro_text.rstrip("\n") + "\n\n" + rules)


if __name__ == "__main__":
    main(*sys.argv[1:])
