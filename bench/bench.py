#!/usr/bin/env python3
"""The installer's benchmark, over the sample patch, a realistic translation patch
(bench/make_translation_patch.py) and two generated patches of random bytes.

Install time against `cp -r`, `tar -x` and the floor program (bench/floor.cpp: the least an
install costs that reads each file once, hashes it and writes it into a temporary file, and
renames every one over its destination once all are written, reading a tar of the patch as the
installer reads its own file), the same under Wine for the Windows build, the installer's final
renaming step, the memory of an install, the cost of building and the start-up of a run that
refuses (outside a game folder, and a damaged installer that checks itself first); over the
sample and the translation patch also the download, packing and install against the archives a
team could ship instead (7-Zip and its self-extractor, zip, tar with zstd or xz). Prints
Markdown tables and writes them to build/bench/bench.md. Nothing is asserted but that the
translation patch comes out the same bytes twice.

    bench/run            the full benchmark (about 35 minutes on 2 cores)
    bench/run --quick    a few runs over small patches, only to keep the script working
"""

import argparse
import json
import os
import platform
import re
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
from dataclasses import dataclass
from datetime import datetime, timezone
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
BENCH = ROOT / "bench"
OUT = ROOT / "build" / "bench"


@dataclass
class Synthetic:
    """A generated patch (bench/make_patch.cpp) and the rounds of its install time."""
    bytes: int
    files: int
    folders: int
    rounds: int


@dataclass
class Settings:
    synthetics: list
    sample_rounds: int
    rebuild_runs: int
    noop_runs: int
    startup_rounds: int
    wine_rounds: int
    renaming_runs: int
    translation_scale: float  # of bench/make_translation_patch.py's ~94 MB patch
    translation_rounds: int
    archive_rounds: int  # installs against the archivers
    packing_rounds: int  # fewer: over the 94 MB patch a round takes minutes (xz -9 the most)
    pack_time_rounds: int  # the tool on one processor and on all, against 7-Zip or cp -r


FULL = Settings([Synthetic(200 * 10**6, 2000, 60, 31), Synthetic(1 << 30, 10000, 300, 21)],
                51, 3, 10, 51, 7, 7, 1.0, 11, 11, 2, 5)
QUICK = Settings([Synthetic(4 << 20, 100, 10, 3), Synthetic(32 << 20, 500, 30, 3)],
                 3, 2, 3, 5, 2, 2, 0.05, 3, 3, 1, 1)


def run(command, cwd=None, stdin=subprocess.DEVNULL):
    """Runs a command with its output kept aside, and shows that output only when it fails."""
    done = subprocess.run(command, cwd=cwd, stdin=stdin, capture_output=True, text=True)
    if done.returncode != 0:
        sys.stderr.write(done.stdout + done.stderr)
        sys.exit(f"bench: {' '.join(map(str, command))} failed")
    return done.stdout


def hyperfine(arguments, cwd=None):
    """hyperfine's JSON results, one per command, in command order."""
    with tempfile.NamedTemporaryFile(suffix=".json") as export:
        run(["hyperfine", "-N", "--style", "none", "--export-json", export.name, *arguments], cwd)
        return json.load(open(export.name))["results"]


def quoted(word):
    """One word of a hyperfine command line, quoted for its shell-like splitting."""
    return "'" + str(word).replace("'", "'\\''") + "'"


def describe(patch):
    sizes = [f.stat().st_size for f in Path(patch).rglob("*") if f.is_file()]
    return len(sizes), sum(sizes), max(sizes)


def ms(seconds):
    return f"{seconds * 1000:.1f} ms"


def spread(values):
    """The median and, in brackets, the middle half of the values."""
    if len(values) < 4:
        return f"{statistics.median(values):.2f}"
    low, _, high = statistics.quantiles(values, n=4)
    return f"{statistics.median(values):.2f} ({low:.2f}–{high:.2f})"


class Bench:
    def __init__(self, settings, quick, work):
        self.settings = settings
        self.quick = quick
        self.work = work
        self.floor = OUT / "floor"
        self.windows_floor = OUT / "floor.exe"
        self.install_rows, self.memory_rows, self.build_rows, self.startup_rows = [], [], [], []
        self.wine_rows, self.renaming_rows, self.archiver_rows = [], [], []
        self.undo_rows = []
        self.pack_rows = []
        self.stub_rows = []
        self.difference_rows, self.difference_install_rows = [], []
        self.installer_wall = {}  # (payload, mode): the installer's wall times, without strace
        self.notes = []

    # -- building ---------------------------------------------------------------------------

    def configure(self, build, patch, preset):
        run(["cmake", "--preset", preset, "-B", build, "-DBUILD_TESTING=OFF",
             f"-DINSTALLER_PATCH_DIR={patch}", f"-DCMAKE_PROJECT_INCLUDE={BENCH / 'measure.cmake'}",
             f"-DBENCH_STEP_LOG={build / 'steps.log'}"])
        run(["cmake", "--build", build])

    def build_cost(self, name, target, build, patch):
        """A rebuild after one payload file was touched, step by step, and a no-op rebuild."""
        touched = sorted(f for f in Path(patch).rglob("*") if f.is_file())[0]
        log = build / "steps.log"
        log.write_text("")
        rebuild = hyperfine(["--runs", str(self.settings.rebuild_runs), "--prepare",
                             f"touch {quoted(touched)}", f"cmake --build {quoted(build)}"])[0]
        steps = {}
        for line in log.read_text().splitlines():
            seconds, kilobytes, command = line.split(" ", 2)
            steps.setdefault(step_name(command), []).append((float(seconds), int(kilobytes)))
        shown = ", ".join(
            f"{step} {statistics.median(t for t, _ in runs):.2f} s / "
            f"{max(k for _, k in runs) / 1000:.1f} MB" for step, runs in steps.items())
        noop = hyperfine(["--warmup", "1", "--runs", str(self.settings.noop_runs),
                          f"cmake --build {quoted(build)}"])[0]
        self.build_rows.append(f"| {name} | {target} | {shown or 'none'} | "
                               f"{rebuild['median']:.2f} s | {ms(noop['median'])} |")

    def windows_build_cost(self, name, patch):
        """The Windows build's cost; the installer it made, or None without MinGW."""
        if not shutil.which("x86_64-w64-mingw32-g++-posix"):
            self.notes.append("Windows: not measured, the MinGW compiler is missing.")
            return None
        build = OUT / "windows"
        self.configure(build, patch, "windows")
        self.build_cost(name, "Windows", build, patch)
        return build / "packed" / "installer.exe"

    # -- installing -------------------------------------------------------------------------

    def install_time(self, name, installer, patch, rounds):
        """Installer, cp, tar and the floor program take turns round by round, each from the same
        state of the disk, so that drift of the shared machine hits all four alike."""
        game, tar = self.work / "game", self.work / "patch.tar"
        # In name order, which is the order in which the installer writes the files.
        run(["tar", "--sort=name", "-cf", tar, "-C", patch, "."])
        game.mkdir(exist_ok=True)
        for source in [installer, tar, self.floor, *Path(patch).rglob("*")]:
            if Path(source).is_file():
                Path(source).read_bytes()  # into the page cache
        commands = {
            "installer": quoted(installer),
            "cp -r": f"cp -r {quoted(str(patch) + '/.')} {quoted(game)}",
            "tar -x": f"tar -xf {quoted(tar)} -C {quoted(game)}",
            "floor": f"{quoted(self.floor)} {quoted(tar)}",
        }
        for mode in MODES:
            wall, cpu = self.rounds(commands, installer, mode, rounds)
            self.install_rows.append(install_row(name, mode, rounds, wall, cpu))
            self.installer_wall[name, mode] = wall["installer"]

    def rounds(self, commands, installer, mode, rounds):
        """Wall and CPU times of the commands, run in turns from the state that `mode` names."""
        game = self.work / "game"
        self.prepare_game(installer, mode)
        prepare = (f"{quoted(BENCH / 'fresh-game')} {quoted(game)}" if mode.startswith("fresh")
                   else "sync")
        return alternating(commands, {tool: prepare for tool in commands}, rounds, game)

    def undo_cost(self, name, build, patch, rounds):
        """Over a game that holds its own files where the patch writes (each of the patch's files
        one byte longer, as a translation changes the length of a text), the installer packed
        with --undo, and the one packed with --game (those files as the team's copy of the game,
        so that every file is read and compared), against the same without either, round by
        round; and the restore installer that undo writes: its size and its time to put back the
        game's files (every one, each checked first to hold the patch's bytes still). All are
        packed with --quick: the ratios are what the options add, whatever the compression."""
        game = self.work / "game"
        originals = self.work / "originals"
        shutil.copytree(patch, originals)
        for file in originals.rglob("*"):
            if file.is_file():
                with open(file, "ab") as longer:
                    longer.write(b"\n")
        # A game folder, as the tool takes only one for --game.
        (originals / "Game.exe").touch()
        plain, undo = self.work / "plain-installer", self.work / "undo-installer"
        edition = self.work / "edition-installer"
        packer, stub = build / "objects" / "pack_installer", build / "objects" / "installer_stub"
        for output, options in ((plain, []), (undo, ["--undo"]), (edition, ["--game", originals])):
            run([packer, patch, output, "--stub", stub, "--quick", *options])
        restore = game / f"Restore {undo.name}"
        silent = "</dev/null >/dev/null"
        original = (f"{quoted(BENCH / 'fresh-game')} {quoted(game)} && "
                    f"cp -r {quoted(originals)}/. {quoted(game)} && sync")
        restorable = f"{original} && cd {quoted(game)} && {quoted(undo)} {silent} && sync"
        commands = {"without": quoted(plain), "with undo": quoted(undo),
                    "with --game": quoted(edition), "restore": quoted(restore)}
        prepares = {tool: f"sh -c {quoted(original)}" for tool in commands}
        prepares["restore"] = f"sh -c {quoted(restorable)}"
        wall, _ = alternating(commands, prepares, rounds, game)
        run(["sh", "-c", restorable])
        medians = " | ".join(ms(statistics.median(wall[tool])) for tool in commands)
        ratios = " | ".join(spread([a / b for a, b in zip(wall[tool], wall["without"])])
                            for tool in ("with undo", "with --game"))
        self.undo_rows.append(f"| {name} | {rounds} | {medians} | {ratios} | "
                              f"{megabytes(restore)} |")
        shutil.rmtree(originals)

    def pack_time(self, name, patch, reference):
        """The packing tool at its default and with --quick, on one processor and on all that
        the benchmark may use (taskset), against `reference` on the same processors: 7-Zip at
        -mx=9, or, for the patches of random bytes, cp -r. Alternating rounds, each run with no
        output and a synced disk; then the peak RSS of each, under GNU time. Uses the native
        build that `payload` left over this patch."""
        build = OUT / "native"
        out = self.work / "packed"
        names = " ".join(quoted(entry.name) for entry in sorted(Path(patch).iterdir()))
        packer = (f"{quoted(build / 'objects' / 'pack_installer')} {quoted(patch)} {quoted(out)} "
                  f"--stub {quoted(build / 'objects' / 'installer_stub')}")
        packings = {"pack_installer": packer, "pack_installer --quick": f"{packer} --quick",
                    reference: {SEVEN_ZIP_PACKING: f"7zz a -mx=9 -bd {quoted(out)} {names}",
                                "cp -r": f"cp -r {quoted(patch)}/. {quoted(out)}"}[reference]}
        usable = sorted(os.sched_getaffinity(0))
        cores = {"1": str(usable[0]), "all": ",".join(map(str, usable))}
        commands = {(label, n): f"taskset -c {which} {command}"
                    for label, command in packings.items() for n, which in cores.items()}
        removal = f"sh -c {quoted(f'rm -rf {quoted(out)} && sync')}"
        rounds = self.settings.pack_time_rounds
        print(f"   packing on 1 and {len(usable)} processors, {rounds} rounds", file=sys.stderr)
        wall, _ = alternating(commands, {key: removal for key in commands}, rounds, patch)
        for label in packings:
            rss = []
            for n in cores:
                run(["sh", "-c", f"rm -rf {quoted(out)}"])
                rss.append(peak_rss(["sh", "-c", commands[label, n]], patch))
            times = " | ".join(f"{statistics.median(wall[label, n]):.2f} s" for n in cores)
            ratios = " | ".join(
                spread([a / b for a, b in zip(wall[label, n], wall[reference, n])])
                for n in cores)
            self.pack_rows.append(f"| {name} | {label} | {times} | "
                                  f"{rss[0] / 1e6:.0f} / {rss[1] / 1e6:.0f} MB | {reference} | "
                                  f"{ratios} |")
        run(["rm", "-rf", out])

    def wine_time(self, name, installer, rounds):
        """The Windows installer against the floor program built for Windows, both under Wine
        (whose start-up both pay), into a fresh game folder: a sanity check only."""
        wine = f"{quoted(ROOT / 'cmake' / 'wine-run.sh')} {quoted(OUT / 'wine')}"
        tar = self.work / "patch.tar"
        run(["sh", "-c", f"{wine} cmd.exe /c exit"])  # makes the prefix, outside the timing
        commands = {
            "installer": f"{wine} {quoted(installer)}",
            "floor": f"{wine} {quoted(self.windows_floor)} {quoted(tar)}",
        }
        wall, cpu = self.rounds(commands, None, "fresh game folder", rounds)
        medians = " | ".join(ms(statistics.median(wall[tool])) for tool in commands)
        ratio = spread([a / b for a, b in zip(wall["installer"], wall["floor"])])
        self.wine_rows.append(f"| {name} | {rounds} | {medians} | {ratio} |")

    def renaming(self, name, installer, files):
        """The installer's final step, which renames every temporary file over its destination,
        timed under strace. The renames themselves are not traced: the step is taken from the
        flush before it to the close of the run's marker after it, so that strace stops the
        installer only at its two ends. One more run,
        stopped at every rename, checks that the step holds all of them and nothing else, and
        gives the span from the first rename to the last as those stops inflate it."""
        game = self.work / "game"
        for mode in MODES:
            steps, flushes = [], []
            for _ in range(self.settings.renaming_runs):
                self.prepare_game(installer, mode)
                calls = traced(installer, game, "close,unlink,syncfs", self.work)
                steps.append(renaming_step(calls))
                flushes.append(flush_step(calls))
            self.prepare_game(installer, mode)
            span = renames_span(
                traced(installer, game, "close,unlink,rename,renameat,renameat2", self.work),
                files)
            step, flush = statistics.median(steps), statistics.median(flushes)
            install = statistics.median(self.installer_wall[name, mode])
            self.renaming_rows.append(
                f"| {name} | {mode} | {len(steps)} | {ms(flush)} | {100 * flush / install:.1f} % "
                f"| {ms(step)} | {step / files * 1e6:.1f} µs | {ms(install)} | "
                f"{100 * step / install:.1f} % | {ms(span)} |")

    def prepare_game(self, installer, mode):
        """The game folder in the state that `mode` names."""
        game = self.work / "game"
        run([BENCH / "fresh-game", game])
        if mode.startswith("installed"):
            run([installer], cwd=game)
            run(["sync"])

    def memory(self, name, installer, dynamic_twin, patch):
        """The heap's peak under valgrind (on a dynamically linked twin: valgrind cannot follow
        malloc in a static program) and the peak resident set of the installer itself."""
        game = self.work / "game"
        _, _, largest = describe(patch)
        run([BENCH / "fresh-game", game])
        massif = self.work / "massif.out"
        run(["valgrind", "--tool=massif", "--peak-inaccuracy=0", f"--massif-out-file={massif}",
             dynamic_twin], cwd=game)
        heap = heap_peak(massif.read_text())
        run([BENCH / "fresh-game", game])
        rss = peak_rss(installer, game)
        self.memory_rows.append(
            f"| {name} | {largest / 1e6:.1f} MB | {heap / 1e3:.0f} KB | {rss / 1e6:.1f} MB |")

    def startup(self, installers):
        """Runs that refuse: outside a game folder, before the installer reads its own file, and
        a damaged installer in a game folder, which reads and checks all of its file but the
        contents first. The installers take turns round by round, so that their payloads are all
        that differs, and so do the two kinds of run."""
        places = {"outside": self.work / "not-a-game", "damaged": self.work / "refusing-game"}
        places["outside"].mkdir(exist_ok=True)
        places["damaged"].mkdir(exist_ok=True)
        run([BENCH / "fresh-game", places["damaged"]])
        programs = {"outside": installers,
                    "damaged": {name: damaged_twin(installer, places["damaged"])
                                for name, installer in installers.items()}}
        times = {(kind, name): [] for kind in places for name in installers}
        for number in range(self.settings.startup_rounds):
            kinds = list(places) if number % 2 == 0 else list(reversed(places))
            for kind in kinds:
                results = hyperfine(["-i", "--warmup", "1", "--runs", "1",
                                     *map(quoted, programs[kind].values())], cwd=places[kind])
                for name, result in zip(installers, results):
                    times[kind, name].append(result["mean"])
        for name, installer in installers.items():
            outside, damaged = times["outside", name], times["damaged", name]
            check = statistics.median(b - a for a, b in zip(outside, damaged))
            rss = [peak_rss(programs[kind][name], places[kind]) for kind in places]
            self.startup_rows.append(
                f"| {name} | {checked_bytes(installer) / 1e6:.1f} MB | "
                f"{ms(statistics.median(outside))} | {ms(statistics.median(damaged))} | "
                f"{ms(check)} | {rss[0] / 1e6:.1f} / {rss[1] / 1e6:.1f} MB |")

    def against_archivers(self, name, patch):
        """This installer against the archives a team could ship instead: the download, the
        packing and the install into a fresh game folder, packings and installs each in
        alternating rounds. Uses the native build that `payload` left over this patch."""
        shipped = self.work / "shipped"
        shutil.rmtree(shipped, ignore_errors=True)
        shipped.mkdir()
        installers = installer_packings(OUT / "native")
        tools = installers + list(ARCHIVERS)
        outputs = {tool.label: shipped / tool.output for tool in tools}
        packing = self.packing(tools, outputs, patch)
        outputs[SFX] = shipped / "patch-sfx"
        outputs[SFX].write_bytes(SFX_MODULE.read_bytes() + outputs[SEVEN_ZIP].read_bytes())
        outputs[SFX].chmod(0o755)
        installs = {tool.label: tool.install.format(out=quoted(outputs[tool.label]))
                    for tool in tools}
        installs[SFX] = f"{quoted(outputs[SFX])} -y"
        # The installer flushes what it wrote before it renames it; the zstd tar followed by a
        # flush of the file system writes as durably.
        outputs[DURABLE_ZSTD] = outputs[ZSTD]
        installs[DURABLE_ZSTD] = "sh -c " + quoted(f"{installs[ZSTD]} && sync -f .")
        packing[DURABLE_ZSTD] = "the tar's"
        for output in outputs.values():
            output.read_bytes()  # into the page cache
        print(f"   installs against archivers, {self.settings.archive_rounds} rounds",
              file=sys.stderr)
        wall, cpu = self.rounds(installs, None, "fresh game folder", self.settings.archive_rounds)
        windows = OUT / "windows" / "packed" / "installer.exe"
        labels = [tool.label for tool in installers] + [SFX] + [a.label for a in ARCHIVERS]
        for label in labels + [DURABLE_ZSTD]:
            ratio = spread([a / b for a, b in zip(wall[label], wall[INSTALLER])])
            self.archiver_rows.append(
                f"| {name} | {label} | {megabytes(outputs[label])} | {packing[label]} | "
                f"{ms(statistics.median(wall[label]))} | {ms(statistics.median(cpu[label]))} | "
                f"{ratio} |")
            if label == INSTALLER and windows.exists():
                self.archiver_rows.append(f"| {name} | this installer for Windows (.exe) | "
                                          f"{megabytes(windows)} | the same packer | | | |")
        shutil.rmtree(shipped)

    def stubs(self):
        """Where the bytes of each stub go: its sections, as this build made them."""
        for name, stub, sections in (
                ("Linux", OUT / "native" / "objects" / "installer_stub", elf_sections),
                ("Windows", OUT / "windows" / "objects" / "installer_stub.exe", pe_sections)):
            if not stub.exists():
                continue
            parts = [(section, size) for section, size in sections(stub.read_bytes())
                     if size >= 1000]
            rest = stub.stat().st_size - sum(size for _, size in parts)
            shown = ", ".join(f"{section} {size:,}" for section, size in parts)
            self.stub_rows.append(f"| {name} ({stub.name}) | {stub.stat().st_size:,} | {shown}; "
                                  f"smaller sections, headers and padding {rest:,} |")

    def packing(self, tools, outputs, patch):
        """Each tool's median packing time, shown; each run starts with no output and a synced
        disk. The self-extractor is the .7z behind 7-Zip's module: its packing is the .7z's."""
        build = OUT / "native"
        fill = {"names": " ".join(quoted(entry.name) for entry in sorted(Path(patch).iterdir())),
                "packer": quoted(build / "objects" / "pack_installer"),
                "stub": quoted(build / "objects" / "installer_stub"), "patch": quoted(patch)}
        commands = {tool.label: tool.pack.format(out=quoted(outputs[tool.label]), **fill)
                    for tool in tools}
        removals = {label: f"sh -c {quoted(f'rm -f {quoted(output)} && sync')}"
                    for label, output in outputs.items()}
        print(f"   packing, {self.settings.packing_rounds} rounds", file=sys.stderr)
        wall, _ = alternating(commands, removals, self.settings.packing_rounds, patch)
        shown = {label: f"{statistics.median(times):.2f} s" for label, times in wall.items()}
        return shown | {SFX: "the .7z's"}

    # -- the translation coded against the game ---------------------------------------------

    def difference(self, scale, rounds):
        """The translation packed with the game it was made for (--game), which codes its data
        files against the game's own, against the same translation alone and the archives of
        it: the download, the text's part of it, and the install into that game, in alternating
        rounds, with its peak memory. Uses the native and the Windows builds left over the
        translation."""
        pair = self.work / "pair"
        patch, original = pair / "patch", pair / "original-game"
        print("== generating the translation with the game it was made for", file=sys.stderr)
        pair.mkdir()
        run([sys.executable, BENCH / "make_translation_patch.py", patch, "--scale", str(scale),
             "--game", original])
        files, size, _ = describe(patch)
        name = f"translation ({files} files, {size / 1e6:.1f} MB)"
        packer = OUT / "native" / "objects" / "pack_installer"
        stubs = {"": OUT / "native" / "objects" / "installer_stub",
                 ".exe": OUT / "windows" / "objects" / "installer_stub.exe"}
        made = {}
        for suffix, stub in stubs.items():
            if not stub.exists():
                continue
            for kind, options in (("alone", []), ("against", ["--game", original])):
                made[kind + suffix] = pair / f"{kind}{suffix}"
                run([packer, patch, made[kind + suffix], "--stub", stub, *options])
        names = " ".join(quoted(entry.name) for entry in sorted(patch.iterdir()))
        peers = {SEVEN_ZIP_PACKING: pair / "patch.7z",
                 "tar --zstd (zstd -19)": pair / "patch.tar.zst"}
        run(["sh", "-c", f"7zz a -mx=9 -bd {quoted(peers[SEVEN_ZIP_PACKING])} {names}"], cwd=patch)
        run(["sh", "-c", f"tar --sort=name -I 'zstd -19 -T0' -cf "
                         f"{quoted(peers['tar --zstd (zstd -19)'])} {names}"], cwd=patch)
        sfx_size = SFX_MODULE.stat().st_size + peers[SEVEN_ZIP_PACKING].stat().st_size
        # The files of the frames coded against the game's, in the stream's order, as one stream.
        coded_frames = [frame for frame in frames_of(made["against"]) if frame[1]]
        coded = sum(size for size, _, _ in coded_frames)
        text = [patch / path for _, _, files in coded_frames for path in files]
        joined = b"".join(path.read_bytes() for path in text)
        stream = pair / "text.zst"
        stream.write_bytes(subprocess.run(["zstd", "-19", "--long=27", "-c"], input=joined,
                                          stdout=subprocess.PIPE, check=True).stdout)
        alone_7z = peers[SEVEN_ZIP_PACKING].stat().st_size
        for label, path in made.items():
            against = label.startswith("against")
            shown = ("this installer, --game (coded against the game)" if against
                     else "this installer alone")
            if label.endswith(".exe"):
                shown += " for Windows"
            self.difference_rows.append(
                f"| {name} | {shown} | {megabytes(path)} | "
                f"{(path.stat().st_size - alone_7z) / 1e6:+.2f} MB |")
        for label, path in peers.items():
            self.difference_rows.append(f"| {name} | {label} | {megabytes(path)} | |")
        self.difference_rows.append(f"| {name} | 7-Zip self-extractor (7zCon.sfx + the .7z) | "
                                    f"{sfx_size / 1e6:.2f} MB | "
                                    f"{(sfx_size - alone_7z) / 1e6:+.2f} MB |")
        self.difference_rows.append(
            f"| {name}, the {len(text)} files of the frames coded against the game's "
            f"({len(joined) / 1e6:.1f} MB) | one `zstd -19 --long=27` stream of them | "
            f"{megabytes(stream)} | |")
        self.difference_rows.append(
            f"| {name}, the same files | their {len(coded_frames)} frames coded against the "
            f"game's | {coded / 1e6:.2f} MB | "
            f"{100 * (coded / stream.stat().st_size - 1):+.1f} % against the stream |")
        game = pair / "game"
        game.mkdir()
        copy = (f"find {quoted(game)} -mindepth 1 -delete && "
                f"cp -a {quoted(str(original) + '/.')} {quoted(game)} && sync")
        fresh = f"sh -c {quoted(copy)}"
        commands = {kind: quoted(made[kind]) for kind in ("alone", "against")}
        print(f"   install against the game, {rounds} rounds", file=sys.stderr)
        wall, cpu = alternating(commands, {kind: fresh for kind in commands}, rounds, game)
        peaks = {}
        for kind in commands:
            run(["sh", "-c", fresh])
            peaks[kind] = peak_rss(made[kind], game)
        ratio = spread([a / b for a, b in zip(wall["against"], wall["alone"])])
        self.difference_install_rows.append(
            f"| {name} | {rounds} | {ms(statistics.median(wall['alone']))} / "
            f"{ms(statistics.median(cpu['alone']))} | {ms(statistics.median(wall['against']))} / "
            f"{ms(statistics.median(cpu['against']))} | {ratio} | "
            f"{peaks['alone'] / 1e6:.1f} MB | {peaks['against'] / 1e6:.1f} MB |")
        shutil.rmtree(pair)

    # -- one payload ------------------------------------------------------------------------

    def payload(self, label, patch, rounds):
        files, size, _ = describe(patch)
        name = f"{label} ({files} files, {size / 1e6:.1f} MB)"
        print(f"== {name}", file=sys.stderr)
        build = OUT / "native"
        self.configure(build, patch, "default")
        print("   build cost", file=sys.stderr)
        self.build_cost(name, "native", build, patch)
        windows_installer = self.windows_build_cost(name, patch)
        installer = build / "packed" / "installer"
        print(f"   install time, {rounds} rounds", file=sys.stderr)
        self.install_time(name, installer, patch, rounds)
        if label != "synthetic":
            print(f"   undo, {rounds} rounds", file=sys.stderr)
            self.undo_cost(name, build, patch, rounds)
        if windows_installer and self.windows_floor.exists():
            print(f"   under Wine, {self.settings.wine_rounds} rounds", file=sys.stderr)
            self.wine_time(name, windows_installer, self.settings.wine_rounds)
        print(f"   renaming step, {self.settings.renaming_runs} runs", file=sys.stderr)
        self.renaming(name, installer, files)
        print("   memory", file=sys.stderr)
        self.memory(name, installer, dynamic_twin(build, patch, self.work), patch)
        kept = self.work / f"{label}-{files}-installer"
        shutil.copy(installer, kept)
        return name, kept

    def tables(self):
        cpu = open("/proc/cpuinfo").read()
        model = re.search(r"model name\s*: (.*)", cpu).group(1)
        memory = int(re.search(r"MemTotal:\s*(\d+)", open("/proc/meminfo").read()).group(1))
        filesystem = run(["findmnt", "-no", "FSTYPE,OPTIONS", "-T", self.work]).split()
        versions = [run([tool, "--version"]).splitlines()[0]
                    for tool in ("hyperfine", "valgrind", "cp", "tar")]
        lines = [
            f"Measured {datetime.now(timezone.utc):%Y-%m-%d %H:%M} UTC on {os.cpu_count()} cores "
            f"({model}), {memory / 1048576:.0f} GiB, Linux {platform.release()}, "
            f"{filesystem[0]} ({filesystem[1]}); {'; '.join(versions)}.",
        ]
        if self.quick:
            lines.append("Quick mode: a few runs over a small patch; these figures say little.")
        lines += ["", "**Install time**: medians of the rounds, wall time and, below it, CPU time "
                  "(user + system); the ratios are taken round by round, shown as their median "
                  "with the middle half of the rounds in brackets.", "",
                  "| payload | into | rounds | | installer | cp -r | tar -x | floor | "
                  "installer/cp | installer/floor |",
                  "|---|---|---|---|---|---|---|---|---|---|", *self.install_rows, "",
                  "**Shipped as** this installer or as the archives a team could ship instead "
                  f"({archiver_versions()}): the file a player downloads, the median time to "
                  "pack it from the patch folder over the rounds of packing, and the median wall "
                  "and CPU time of the install into a fresh game folder, with its wall time's "
                  "ratio to the installer's taken round by round. The installer flushes what it "
                  "wrote to the disk before it renames it; the last row is the zstd tar "
                  "followed by a flush of the file system, which writes as durably.", "",
                  "| payload | shipped as | download | packing | install | install CPU | "
                  "install/installer's |",
                  "|---|---|---|---|---|---|---|", *self.archiver_rows, "",
                  "**Coded against the game**: the translation packed with `--game`, which codes "
                  "its data files against the game's own, beside the same translation alone "
                  "and the archives of it, with each one's difference to `7z a -mx=9`; then "
                  "the data files alone, as one zstd stream and as the installer's frames coded "
                  "against the game's files.", "",
                  "| payload | shipped as | download | against 7z |", "|---|---|---|---|",
                  *self.difference_rows, "",
                  "Installed into the game it was made for (a fresh copy each round), alone and "
                  "coded against the game (which also checks every file it replaces first): "
                  "medians of the rounds, wall / CPU time, the ratio taken round by round, and "
                  "the peak RSS under GNU time.", "",
                  "| payload | rounds | alone | coded against the game | against/alone | "
                  "peak RSS alone | peak RSS against |", "|---|---|---|---|---|---|---|",
                  *self.difference_install_rows, "",
                  "**Packing** with this packing tool at its default and with `--quick`, on one "
                  f"processor and on all {len(os.sched_getaffinity(0))} that the benchmark may use "
                  "(`taskset`), against 7-Zip (`7zz a -mx=9`) or, over the patches of random "
                  "bytes, `cp -r` on the same processors: medians of the rounds, wall time; the "
                  "peak RSS under GNU time; the ratio to the reference taken round by round.", "",
                  "| payload | packed with | 1 processor | all | peak RSS (1 / all) | against | "
                  "ratio on 1 | ratio on all |",
                  "|---|---|---|---|---|---|---|---|", *self.pack_rows, "",
                  "**The stubs**, which every installer carries: their size and the bytes of "
                  "each section of 1,000 bytes or more in the file. The Windows stub's `.stacks` "
                  "holds its debug information and symbols, packed and compressed; the Linux "
                  "stub's debug sections are compressed with zlib.", "",
                  "| stub | bytes | sections |", "|---|---|---|",
                  *(self.stub_rows or ["| not built | | |"]), "",
                  "**Undo and the edition check**: over a game that holds its own files where "
                  "the patch writes, the installer packed with `--undo`, and packed with "
                  "`--game` (every file the patch replaces read and compared), against the same "
                  "patch packed with neither (all `--quick`), round by round; then the restore "
                  "installer that undo writes, which checks and puts back every file: its time "
                  "and size. Medians of the rounds, wall time.", "",
                  "| payload | rounds | without | with undo | with --game | restore | "
                  "undo/without | --game/without | restore file |",
                  "|---|---|---|---|---|---|---|---|---|", *self.undo_rows, "",
                  "**Memory** of an install into a fresh game folder.", "",
                  "| payload | largest file | heap peak | peak RSS |", "|---|---|---|---|",
                  *self.memory_rows, "",
                  "**Under Wine**, the Windows installer against the floor program built for "
                  "Windows, into a fresh game folder: wall time, Wine's start-up included in "
                  "both. A sanity check, not a measure of Windows.", "",
                  "| payload | rounds | installer | floor | installer/floor |",
                  "|---|---|---|---|---|", *(self.wine_rows or ["| not measured | | | | |"]), "",
                  "**Flush and renaming step**: the installer's last steps, timed under strace "
                  "(medians of the runs): the flush of what it wrote (its one syncfs, as strace "
                  "times the call), and the renaming of every temporary file over its "
                  "destination, from the last call before it to the first after it, per file; "
                  "each as a share of the install time measured above without strace; last, "
                  "the span from the first rename to the last in one run with strace stopping "
                  "at each, which inflates it.", "",
                  "| payload | into | runs | flush | share | renaming step | per file | install | "
                  "share | stopping at each rename |",
                  "|---|---|---|---|---|---|---|---|---|---|", *self.renaming_rows, "",
                  "**Build cost** after touching one payload file: each step that ran (median "
                  "time / peak memory), the whole `cmake --build`, and a no-op `cmake --build`.",
                  "", "| payload | target | steps | rebuild after touch | no-op rebuild |",
                  "|---|---|---|---|---|", *self.build_rows, *self.notes, "",
                  "**Start-up** of a run that refuses: outside a game folder, where the "
                  "installer refuses before it reads its own file, and a damaged installer (one "
                  "byte of its stub changed) in a game folder, which reads and checks the stub, "
                  "the table and the names (\"checked\") and refuses. Medians of the rounds; "
                  "the check is the difference, taken round by round.", "",
                  "| payload | checked | outside a game folder | damaged | the check | "
                  "peak RSS (outside / damaged) |", "|---|---|---|---|---|---|",
                  *self.startup_rows]
        return "\n".join(lines) + "\n"


MODES = ("fresh game folder", "installed game folder")


def alternating(commands, prepares, rounds, cwd):
    """Wall and CPU times of the commands in rounds that run each once, after its own
    preparation, one after another; each round starts with the next command, so that none
    always runs first and drift of the shared machine hits all alike."""
    wall = {tool: [] for tool in commands}
    cpu = {tool: [] for tool in commands}
    tools = list(commands)
    for number in range(rounds):
        order = tools[number % len(tools):] + tools[:number % len(tools)]
        arguments = ["--runs", "1"]
        for tool in order:
            arguments += ["--prepare", prepares[tool]]
        results = hyperfine(arguments + [commands[tool] for tool in order], cwd=cwd)
        for tool, result in zip(order, results):
            wall[tool].append(result["mean"])
            cpu[tool].append(result["user"] + result["system"])
    return wall, cpu


@dataclass
class Archiver:
    """A way to ship the patch: its packing, run in the patch folder, and its install, run in the
    game folder. The commands' {out} is the file shipped, {names} the patch's top-level entries,
    {packer}, {stub} and {patch} the native build's tool and stub and the patch folder."""
    label: str
    output: str
    pack: str
    install: str


INSTALLER = "this installer"
SEVEN_ZIP = "7z a -mx=9 / 7z x"
SEVEN_ZIP_PACKING = "7z a -mx=9"
ZSTD = "tar --zstd (zstd -19) / tar --zstd -x"
DURABLE_ZSTD = "the same tar --zstd -x, then sync -f"
SFX = "7-Zip self-extractor (7zCon.sfx + the .7z) -y"
# 7-Zip's console self-extractor module: Debian 12 has it in p7zip-full, not in 7zip.
SFX_MODULE = Path("/usr/lib/p7zip/7zCon.sfx")
ARCHIVERS = (
    Archiver(SEVEN_ZIP, "patch.7z", "7zz a -mx=9 -bd {out} {names}", "7zz x -y {out}"),
    Archiver("zip -9 -r / unzip", "patch.zip", "zip -9 -r -q {out} {names}", "unzip -q {out}"),
    Archiver(ZSTD, "patch.tar.zst",
             "tar --sort=name -I 'zstd -19 -T0' -cf {out} {names}", "tar --zstd -xf {out}"),
    Archiver("tar -cJ (xz -9) / tar -xJ", "patch.tar.xz",
             "tar --sort=name -I 'xz -9' -cf {out} {names}", "tar -xJf {out}"),
)


def archiver_versions():
    packages = ("7zip", "p7zip-full", "zip", "unzip", "zstd", "xz-utils")
    return ", ".join(run(["dpkg-query", "-W", "-f", "${Package} ${Version}\n", *packages])
                     .splitlines())


def installer_packings(build):
    """This installer packed at the packer's default, and with --quick where the packer has it."""
    pack = "{packer} {patch} {out} --stub {stub}"
    packings = [Archiver(INSTALLER, "installer", pack, "{out}")]
    if "--quick" in run([build / "objects" / "pack_installer", "--help"]):
        packings.append(Archiver(f"{INSTALLER}, pack_installer --quick", "installer-quick",
                                 pack + " --quick", "{out}"))
    return packings


def pe_sections(image):
    """The sections of a PE image that hold bytes of its file, as (name, bytes in the file), and
    its symbol table with its strings if it has one."""
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    count, = struct.unpack_from("<H", image, pe + 6)
    symbols, symbol_count, optional_size = struct.unpack_from("<IIH", image, pe + 12)
    strings = symbols + 18 * symbol_count
    table = pe + 24 + optional_size
    parts = []
    for i in range(count):
        name, _, _, raw_size, _ = struct.unpack_from("<8sIIII", image, table + 40 * i)
        name = name.rstrip(b"\0").decode()
        if name.startswith("/"):  # a long name, in the string table
            start = strings + int(name[1:])
            name = image[start:image.index(b"\0", start)].decode()
        if raw_size:
            parts.append((name, raw_size))
    if symbols:
        parts.append(("symbols", len(image) - symbols))
    return parts


def elf_sections(image):
    """The sections of a 64-bit ELF file that hold bytes of it, as (name, bytes)."""
    table, = struct.unpack_from("<Q", image, 0x28)
    entry_size, count, names_index = struct.unpack_from("<HHH", image, 0x3A)
    headers = [struct.unpack_from("<IIQQQQ", image, table + entry_size * i) for i in range(count)]
    names_at = headers[names_index][4]
    parts = []
    for name_at, kind, _, _, _, size in headers:
        if kind == 8 or not size:  # SHT_NOBITS: no bytes in the file
            continue
        start = names_at + name_at
        parts.append((image[start:image.index(b"\0", start)].decode(), size))
    return parts


def megabytes(path):
    return f"{Path(path).stat().st_size / 1e6:.2f} MB"


def step_name(command):
    """A build step by what it does: compiling, linking, or the program it runs (packing)."""
    words = command.split()
    if "-c" in words:
        return "compiling"
    if "-o" in words and Path(words[0]).name.endswith(("g++", "g++-posix", "c++")):
        return "link"
    return Path(words[0]).name


def install_row(name, mode, rounds, wall, cpu):
    def medians(times):
        return " | ".join(ms(statistics.median(times[tool])) for tool in times)

    def ratios(times, over):
        return spread([a / b for a, b in zip(times["installer"], times[over])])

    return (f"| {name} | {mode} | {rounds} | wall | {medians(wall)} | {ratios(wall, 'cp -r')} | "
            f"{ratios(wall, 'floor')} |\n| | | | CPU | {medians(cpu)} | {ratios(cpu, 'cp -r')} | "
            f"{ratios(cpu, 'floor')} |")


def heap_peak(massif):
    peak, heap = 0, 0
    for line in massif.splitlines():
        if line.startswith("mem_heap_B="):
            heap = int(line.split("=")[1])
        elif line.startswith("mem_heap_extra_B="):
            peak = max(peak, heap + int(line.split("=")[1]))
    return peak


def peak_rss(command, cwd):
    """The peak resident set of a program (a path, or a command line as a list) under GNU time;
    of a shell's command line, the largest of the programs it ran."""
    command = command if isinstance(command, list) else [command]
    with tempfile.NamedTemporaryFile() as report:
        subprocess.run(["/usr/bin/time", "-o", report.name, "-f", "%M", *command], cwd=cwd,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        return int(Path(report.name).read_text().split()[-1]) * 1024


def trailer(installer):
    """The payload's trailer, which ends an installer for Linux: contents offset and size, entry
    count, names size (see common/payload/format.h)."""
    with open(installer, "rb") as file:
        file.seek(-96, os.SEEK_END)
        fields = struct.unpack("<QQQQQIIIIQQQII8s", file.read(96))
    if fields[-1] != b"PatchTr\x1a":
        sys.exit(f"bench: {installer} ends in no payload trailer")
    return fields[:4]


def frames_of(installer):
    """Each frame of the installer's stream: its stored size, the size of the reference it is
    coded against (0: none) and its files' paths below the patch folder, in the stream's order
    (see common/payload/format.h)."""
    data = Path(installer).read_bytes()
    contents_offset, contents_size, count, names_size = trailer(installer)
    frame_count, = struct.unpack("<I", data[-96 + 44:-96 + 48])
    table = contents_offset + (contents_size + 7) // 8 * 8
    entries = [struct.unpack("<QQQIIIIIIIIQ", data[table + 64 * i:table + 64 * (i + 1)])
               for i in range(count)]
    at = table + 64 * count
    frames = [struct.unpack("<QQQQQ", data[at + 40 * i:at + 40 * (i + 1)])
              for i in range(frame_count)]
    names = data[at + 40 * frame_count:at + 40 * frame_count + names_size]
    paths = {}

    def walk(index, folder):
        offset, size, _, name_at, name_size, is_dir, first, children, *_ = entries[index]
        path = folder / names[name_at:name_at + name_size].decode()
        if is_dir:
            for child in range(first, first + children):
                walk(child, path)
        else:
            paths[index] = path

    walk(0, Path())
    streamed = sorted((entries[i][0], path.relative_to("patch")) for i, path in paths.items()
                      if entries[i][8] and entries[i][1])
    shown, decoded = [], 0
    for _, size, decoded_size, _, reference in frames:
        files = [path for offset, path in streamed if decoded <= offset < decoded + decoded_size]
        shown.append((size, reference, files))
        decoded += decoded_size
    return shown


def checked_bytes(installer):
    """What the start-up checksum reads: the whole file but the contents."""
    _, contents_size, _, _ = trailer(installer)
    return Path(installer).stat().st_size - contents_size


def damaged_twin(installer, game):
    """A copy of the installer with one byte of its stub's text changed, which it must refuse as
    damaged once it has checked its file."""
    mark = b"patch installer stub, payload format 6"
    data = bytearray(Path(installer).read_bytes())
    at = data.find(mark)
    if not 0 <= at < trailer(installer)[0]:
        sys.exit(f"bench: no stub mark in the stub of {installer}")
    data[at] ^= 0x20
    twin = Path(f"{installer}-damaged")
    twin.write_bytes(data)
    twin.chmod(0o755)
    refusal = subprocess.run([twin], cwd=game, stdin=subprocess.DEVNULL, capture_output=True,
                             text=True)
    if refusal.returncode != 1 or "damaged" not in refusal.stdout:
        sys.exit(f"bench: {twin} did not refuse as damaged:\n{refusal.stdout}{refusal.stderr}")
    return twin


# One call in strace's output (-ttt -T): its start, name, arguments and duration.
TRACED_CALL = re.compile(r"^(?:\d+ +)?(\d+\.\d+) (\w+)\((.*)\) += (-?\d+).*<(\d+\.\d+)>$")


def traced(installer, game, calls, work):
    """The calls named (comma-separated) of one run of the installer, under strace, as (start,
    end, name, arguments, result)."""
    log = work / "strace.out"
    run(["strace", "--seccomp-bpf", "-f", "-ttt", "-T", "-e", f"trace={calls}", "-o", log,
         installer], cwd=game)
    found = []
    for line in log.read_text().splitlines():
        if match := TRACED_CALL.match(line):
            start, name, arguments, result, duration = match.groups()
            found.append((float(start), float(start) + float(duration), name, arguments,
                          int(result)))
    return found


def marker_removal(calls):
    """The index of the call that removes the run's marker, which follows the renaming step."""
    marker = re.compile(r'"(?:.*/)?\.patch-installer\.[0-9a-f]{8}\.lock"')
    removals = [i for i, call in enumerate(calls) if call[2] == "unlink" and marker.search(call[3])]
    if not removals:
        sys.exit("bench: strace saw no removal of the installer's run marker")
    return removals[-1]


def last_close_before(calls, end):
    closes = [i for i in range(end) if calls[i][2] == "close" and calls[i][4] == 0]
    if not closes:
        sys.exit("bench: strace saw no close before the installer's renaming step")
    return closes[-1]


def marker_close(calls):
    """The index of the call that closes the run's marker, just before its removal: the call
    that follows the renaming step."""
    end = marker_removal(calls)
    return end - 1 if end > 0 and calls[end - 1][2] == "close" else end


def renaming_step(calls):
    """The time from the end of the flush before the renames (its last syncfs; where strace did
    not trace it, the last close) to the start of the marker's close after them."""
    end = marker_close(calls)
    flushes = [i for i in range(end) if calls[i][2] == "syncfs"]
    begin = flushes[-1] if flushes else last_close_before(calls, end)
    return calls[end][0] - calls[begin][1]


def flush_step(calls):
    """The time the installer's flush before the renames took: its syncfs calls."""
    flushes = [call for call in calls if call[2] == "syncfs"]
    if not flushes:
        sys.exit("bench: strace saw no flush before the installer's renaming step")
    return sum(call[1] - call[0] for call in flushes)


def renames_span(calls, files):
    """The time from the first rename to the end of the last, once it is checked that the
    renaming step holds one rename per file and nothing else that strace saw."""
    end = marker_close(calls)
    begin = last_close_before(calls, end)
    renames = [call for call in calls if call[2].startswith("rename")]
    if len(renames) != files or calls[begin + 1:end] != renames or any(r[4] for r in renames):
        sys.exit(f"bench: the renaming step is not one rename per file ({files}) and nothing else")
    return renames[-1][1] - renames[0][0]


def dynamic_twin(build, patch, work):
    """The installer over a stub with the same objects and link line, less -static."""
    link = run(["ninja", "-C", build, "-t", "commands", "-s", "objects/installer_stub"])
    stub = work / "installer_stub-dynamic"
    link = link.strip().splitlines()[-1].replace(" -static ", " ")
    link = link.replace(" -o objects/installer_stub ", f" -o {stub} ")
    run(["sh", "-c", link], cwd=build)
    if "program interpreter" not in run(["readelf", "-l", stub]):
        sys.exit(f"bench: could not link a dynamic twin of {build}/objects/installer_stub")
    twin = work / "installer-dynamic"
    run([build / "objects" / "pack_installer", patch, twin, "--stub", stub])
    return twin


def build_floor(floor, work, compiler="c++", system="floor_posix.cpp", flags=(), avx2=("-mavx2",)):
    """The floor program, static like the installer and with its checksum code."""
    source = ROOT / "common" / "payload"
    flags = ["-std=c++23", "-O2", f"-I{ROOT}", *flags]
    hash_avx2 = work / f"bytes_hash_avx2-{floor.name}.o"
    run([compiler, *flags, *avx2, "-c", "-o", hash_avx2, source / "bytes_hash_avx2.cpp"])
    run([compiler, *flags, "-static", "-o", floor, BENCH / "floor.cpp", BENCH / system,
         source / "bytes_hash.cpp", hash_avx2])


def build_windows_floor(floor, work):
    """The same for Windows, where MinGW has no xxhash.h of its own (the Windows build copies it
    too)."""
    compiler = "x86_64-w64-mingw32-g++-posix"
    if not shutil.which(compiler):
        return
    headers = work / "xxhash"
    headers.mkdir(exist_ok=True)
    shutil.copy("/usr/include/xxhash.h", headers)
    build_floor(floor, work, compiler, "floor_windows.cpp", [f"-I{headers}"],
                ["-mavx2", "-Wa,-muse-unaligned-vector-move"])


def make_translation(folder, scale, work):
    """The realistic patch, made twice to check that it comes out the same bytes every time."""
    again = work / "translation-again"
    for made in (folder, again):
        run([sys.executable, BENCH / "make_translation_patch.py", made, "--scale", str(scale)])
    differing = subprocess.run(["diff", "-rq", folder, again], capture_output=True, text=True)
    if differing.returncode != 0:
        sys.exit("bench: bench/make_translation_patch.py made other bytes the second time:\n"
                 + differing.stdout + differing.stderr)
    shutil.rmtree(again)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="a few runs over a small patch")
    quick = parser.parse_args().quick
    settings = QUICK if quick else FULL
    OUT.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="installer-bench.") as folder:
        work = Path(folder)
        # Each payload's builds, tar and game folders hold about six copies of it at once; every
        # installer kept for the start-up and its damaged twin two more.
        sizes = [synthetic.bytes for synthetic in settings.synthetics] + \
            [int(94e6 * settings.translation_scale)]
        needed = 6 * max(sizes) + 2 * sum(sizes) + (1 << 30)
        for place in (work, OUT):
            if shutil.disk_usage(place).free < needed:
                sys.exit(f"bench: {place} has too little room; {needed >> 20} MiB are needed")
        bench = Bench(settings, quick, work)
        build_floor(bench.floor, work)
        build_windows_floor(bench.windows_floor, work)
        # The sample is copied so that touching one of its files leaves the checkout alone.
        shutil.copytree(ROOT / "sample-patch", work / "sample")
        installers = [bench.payload("sample", work / "sample", settings.sample_rounds)]
        bench.stubs()
        bench.against_archivers(installers[-1][0], work / "sample")
        bench.pack_time(installers[-1][0], work / "sample", SEVEN_ZIP_PACKING)
        shutil.rmtree(work / "sample")
        translation = work / "translation"
        print("== generating the translation patch, twice", file=sys.stderr)
        make_translation(translation, settings.translation_scale, work)
        installers.append(bench.payload("translation", translation, settings.translation_rounds))
        bench.against_archivers(installers[-1][0], translation)
        bench.pack_time(installers[-1][0], translation, SEVEN_ZIP_PACKING)
        shutil.rmtree(translation)
        bench.difference(settings.translation_scale, settings.translation_rounds)
        run(["c++", "-std=c++23", "-O2", "-o", OUT / "make_patch", BENCH / "make_patch.cpp"])
        for synthetic in settings.synthetics:
            print(f"== generating {synthetic.bytes / 1e6:.1f} MB in {synthetic.files} files",
                  file=sys.stderr)
            patch = work / "synthetic"
            run([OUT / "make_patch", patch, str(synthetic.bytes), str(synthetic.files),
                 str(synthetic.folders)])
            installers.append(bench.payload("synthetic", patch, synthetic.rounds))
            bench.pack_time(installers[-1][0], patch, "cp -r")
            shutil.rmtree(patch)
        print(f"== start-up, {settings.startup_rounds} rounds", file=sys.stderr)
        bench.startup(dict(installers))
        text = bench.tables()
        # Everything built over the generated patch is as large as the patch: none of it stays.
        for build in (OUT / "native", OUT / "windows"):
            shutil.rmtree(build, ignore_errors=True)
    (OUT / "bench.md").write_text(text)
    print(text)


if __name__ == "__main__":
    main()
