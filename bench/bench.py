#!/usr/bin/env python3
"""The installer's benchmark, over the sample patch and a generated large one.

Install time against `cp -r`, `tar -x` and the floor program (bench/floor.cpp: the least an
install costs that checksums the payload first and replaces each file through a temporary one,
reading a tar of the patch as the installer reads its own file), the same under Wine for the
Windows build, the memory of an install, the cost of building and the start-up of a run that
refuses. Prints Markdown tables and writes them to build/bench/bench.md. Nothing is asserted.

    bench/run            the full benchmark (about 17 minutes on 2 cores)
    bench/run --quick    a few runs over a small patch, only to keep the script working
"""

import argparse
import json
import os
import platform
import re
import shutil
import statistics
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
class Settings:
    synthetic_bytes: int
    synthetic_files: int
    synthetic_folders: int
    sample_rounds: int
    synthetic_rounds: int
    rebuild_runs: int
    noop_runs: int
    startup_rounds: int
    wine_rounds: int


FULL = Settings(1 << 30, 10000, 300, 51, 21, 3, 10, 51, 7)
QUICK = Settings(32 << 20, 500, 30, 3, 3, 2, 3, 5, 2)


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
        self.wine_rows = []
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
        run(["tar", "-cf", tar, "-C", patch, "."])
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
        for mode in ("fresh game folder", "installed game folder"):
            wall, cpu = self.rounds(commands, installer, mode, rounds)
            self.install_rows.append(install_row(name, mode, rounds, wall, cpu))

    def rounds(self, commands, installer, mode, rounds):
        """Wall and CPU times of the commands, run in turns from the state that `mode` names."""
        game = self.work / "game"
        run([BENCH / "fresh-game", game])
        if mode.startswith("installed"):
            run([installer], cwd=game)
        prepare = (f"{quoted(BENCH / 'fresh-game')} {quoted(game)}" if mode.startswith("fresh")
                   else "sync")
        wall = {tool: [] for tool in commands}
        cpu = {tool: [] for tool in commands}
        tools = list(commands)
        for number in range(rounds):
            # Each round starts with another command, so that none always runs first.
            order = tools[number % len(tools):] + tools[:number % len(tools)]
            arguments = ["--runs", "1"]
            for _ in order:
                arguments += ["--prepare", prepare]
            results = hyperfine(arguments + [commands[tool] for tool in order], cwd=game)
            for tool, result in zip(order, results):
                wall[tool].append(result["mean"])
                cpu[tool].append(result["user"] + result["system"])
        return wall, cpu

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
        """A run that refuses (not a game folder); the installers take turns round by round, so
        that their payloads are all that differs."""
        empty = self.work / "not-a-game"
        empty.mkdir(exist_ok=True)
        times = {name: [] for name in installers}
        for _ in range(self.settings.startup_rounds):
            results = hyperfine(["-i", "--warmup", "1", "--runs", "1",
                                 *map(quoted, installers.values())], cwd=empty)
            for name, result in zip(installers, results):
                times[name].append(result["mean"])
        for name, installer in installers.items():
            rss = peak_rss(installer, empty)
            self.startup_rows.append(
                f"| {name} | {ms(statistics.median(times[name]))} | {rss / 1e6:.1f} MB |")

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
        if windows_installer and self.windows_floor.exists():
            print(f"   under Wine, {self.settings.wine_rounds} rounds", file=sys.stderr)
            self.wine_time(name, windows_installer, self.settings.wine_rounds)
        print("   memory", file=sys.stderr)
        self.memory(name, installer, dynamic_twin(build, patch, self.work), patch)
        kept = self.work / f"{label}-installer"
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
                  "**Memory** of an install into a fresh game folder.", "",
                  "| payload | largest file | heap peak | peak RSS |", "|---|---|---|---|",
                  *self.memory_rows, "",
                  "**Under Wine**, the Windows installer against the floor program built for "
                  "Windows, into a fresh game folder: wall time, Wine's start-up included in "
                  "both. A sanity check, not a measure of Windows.", "",
                  "| payload | rounds | installer | floor | installer/floor |",
                  "|---|---|---|---|---|", *(self.wine_rows or ["| not measured | | | | |"]), "",
                  "**Build cost** after touching one payload file: each step that ran (median "
                  "time / peak memory), the whole `cmake --build`, and a no-op `cmake --build`.",
                  "", "| payload | target | steps | rebuild after touch | no-op rebuild |",
                  "|---|---|---|---|---|", *self.build_rows, *self.notes, "",
                  "**Start-up** of a run that refuses (not a game folder).", "",
                  "| payload | time | peak RSS |", "|---|---|---|", *self.startup_rows]
        return "\n".join(lines) + "\n"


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


def peak_rss(program, cwd):
    with tempfile.NamedTemporaryFile() as report:
        subprocess.run(["/usr/bin/time", "-o", report.name, "-f", "%M", program], cwd=cwd,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        return int(Path(report.name).read_text().split()[-1]) * 1024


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
    source = ROOT / "installer"
    flags = ["-std=c++23", "-O2", f"-I{source}", f"-I{BENCH}", *flags]
    hash_avx2 = work / f"bytes_hash_avx2-{floor.name}.o"
    run([compiler, *flags, *avx2, "-c", "-o", hash_avx2, source / "tree" / "bytes_hash_avx2.cpp"])
    run([compiler, *flags, "-static", "-o", floor, BENCH / "floor.cpp", BENCH / system,
         source / "tree" / "bytes_hash.cpp", hash_avx2])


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


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="a few runs over a small patch")
    quick = parser.parse_args().quick
    settings = QUICK if quick else FULL
    OUT.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="installer-bench.") as folder:
        work = Path(folder)
        needed = 6 * settings.synthetic_bytes + (1 << 30)
        for place in (work, OUT):
            if shutil.disk_usage(place).free < needed:
                sys.exit(f"bench: {place} has too little room; {needed >> 20} MiB are needed")
        bench = Bench(settings, quick, work)
        build_floor(bench.floor, work)
        build_windows_floor(bench.windows_floor, work)
        # The sample is copied so that touching one of its files leaves the checkout alone.
        shutil.copytree(ROOT / "installer" / "patch", work / "sample")
        sample = bench.payload("sample", work / "sample", settings.sample_rounds)
        shutil.rmtree(work / "sample")
        print(f"== generating {settings.synthetic_bytes >> 20} MiB", file=sys.stderr)
        run(["c++", "-std=c++23", "-O2", "-o", OUT / "make_patch", BENCH / "make_patch.cpp"])
        run([OUT / "make_patch", work / "synthetic", str(settings.synthetic_bytes),
             str(settings.synthetic_files), str(settings.synthetic_folders)])
        synthetic = bench.payload("synthetic", work / "synthetic", settings.synthetic_rounds)
        print(f"== start-up, {settings.startup_rounds} rounds", file=sys.stderr)
        bench.startup(dict([sample, synthetic]))
        text = bench.tables()
        # Everything built over the generated patch is as large as the patch: none of it stays.
        for build in (OUT / "native", OUT / "windows"):
            shutil.rmtree(build, ignore_errors=True)
    (OUT / "bench.md").write_text(text)
    print(text)


if __name__ == "__main__":
    main()
