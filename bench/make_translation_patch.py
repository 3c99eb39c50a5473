#!/usr/bin/env python3
"""Writes the benchmark's realistic patch: a Chinese translation of an RPG Maker MV game, laid
out as one and packing like one.

    bench/make_translation_patch.py <folder> [--scale S] [--game <folder>]

At scale 1 it holds about 94 MB: some 150 JSON data files (the maps, the common events, the
database; ~35 MB) whose dialogue is made of the Chinese and Japanese text in Debian's own message
catalogues, about 400 PNG pictures (~58 MB) painted with gradients, shapes and brush noise and
compressed at zlib's level 9 as image editors save them, a few JS plug-ins (~1 MB) and two notes.
A smaller scale holds fewer and smaller files of the same kinds. The same scale gives the same
bytes on every run. With --game it also writes the game the patch was made for, as a team's copy
of it holds the files the patch replaces: the same data files with the Japanese text that the
translation replaced, and the game's own pictures.
"""

import argparse
import concurrent.futures
import json
import random
import re
import struct
import subprocess
import sys
import zlib
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
SEED = 20261217

# Essential packages, on every Debian system, each with a catalogue in all three languages.
CATALOGUE_PACKAGES = ("coreutils", "bash", "dpkg", "tar")
LANGUAGES = ("zh_CN", "zh_TW", "ja")
LOCALE = Path("/usr/share/locale")


def fail(message):
    sys.exit(f"make_translation_patch: {message}")


def run(arguments, cwd, failure):
    done = subprocess.run(arguments, cwd=cwd, capture_output=True, text=True)
    if done.returncode != 0:
        fail(f"{failure}:\n{done.stdout}{done.stderr}")


# -- the text ---------------------------------------------------------------------------------


def catalogue_root(cache):
    """Where the catalogues are: the system's own, or, on images that leave /usr/share/locale out
    of every package (a dpkg path-exclude), the packages' files unpacked into `cache`."""
    wanted = [f"{language}/LC_MESSAGES/{package}.mo"
              for package in CATALOGUE_PACKAGES for language in LANGUAGES]
    unpacked = cache / "usr" / "share" / "locale"
    for root in (LOCALE, unpacked):
        if all((root / name).is_file() for name in wanted):
            return root
    cache.mkdir(parents=True, exist_ok=True)
    run(["apt-get", "download", *CATALOGUE_PACKAGES], cache,
        "/usr/share/locale lacks the catalogues, and downloading their packages failed "
        "(apt-get update first?)")
    for package in sorted(cache.glob("*.deb")):
        run(["dpkg-deb", "-x", package, cache], cache, f"{package} does not unpack")
    missing = [name for name in wanted if not (unpacked / name).is_file()]
    if missing:
        fail(f"the packages hold no {', '.join(missing)}")
    return unpacked


def translations(path):
    """The translated texts of a gettext .mo catalogue, decoded by the charset its header names."""
    data = path.read_bytes()
    order = {b"\xde\x12\x04\x95": "<", b"\x95\x04\x12\xde": ">"}.get(data[:4])
    if order is None:
        fail(f"{path} is not a gettext catalogue")
    count, _, table = struct.unpack_from(order + "3I", data, 8)
    texts = []
    for index in range(count):
        length, offset = struct.unpack_from(order + "2I", data, table + 8 * index)
        texts.append(data[offset:offset + length])
    charset = re.search(rb"charset=([-\w]+)", texts[0]) if texts else None
    encoding = charset.group(1).decode() if charset else "utf-8"
    return [text.decode(encoding, errors="replace") for text in texts]


# Runs of CJK letters and punctuation: what is left of a message without its option names,
# format directives and English words.
CJK_RUN = re.compile(r"[\u3000-\u303f\u3040-\u30ff\u4e00-\u9fff\uff01-\uff5e]{2,}")


class Talk:
    """Lines in one language from a first-order chain over the letters of the catalogues' text:
    the letters and how often each follows another are the language's, the lines are new, as a
    script's lines are new against each other. A few short lines come back again and again.

    A voice draws its letters from a random source of its own, named by its `part` in the game,
    apart from the one that lays the files out: the game's original and its translation then share
    every structure and differ in their text alone."""

    def __init__(self, root, language, part):
        self.rng = random.Random(f"{SEED}:{part}")
        self.follow = {"": []}
        self.letters = []
        for package in CATALOGUE_PACKAGES:
            path = root / language / "LC_MESSAGES" / f"{package}.mo"
            for text in translations(path):
                for stretch in CJK_RUN.findall(text):
                    self.learn(stretch)
        self.stock = [self.fresh(self.rng.randint(2, 8)) for _ in range(60)]

    def learn(self, stretch):
        self.letters += stretch
        before = ""
        for letter in stretch + "\n":
            self.follow.setdefault(before, []).append(letter)
            before = letter

    def fresh(self, length):
        """`length` letters, each of two draws whatever the language's letters, so that the two
        languages' voices keep in step, letter for letter (choice's draws depend on how many
        there are to choose from)."""
        rng = self.rng
        letters, before = [], ""
        while len(letters) < length:
            # Now and then a letter out of the blue, or the lines would keep to the catalogues'
            # few favourite turns of phrase; and one where a stretch ends.
            blue, which = rng.random(), rng.random()
            followers = self.follow[before]
            letter = followers[int(which * len(followers))]
            if blue < 0.1 or letter == "\n":
                letter = self.letters[int(which * len(self.letters))]
            letters.append(letter)
            before = letter
        return "".join(letters)

    def line(self):
        rng = self.rng
        if rng.random() < 0.02:
            return rng.choice(self.stock)
        return self.fresh(rng.randint(8, 26)) + rng.choice(("。", "！", "？", "……", ""))

    def name(self):
        return self.fresh(self.rng.randint(2, 5))


# -- the data files ---------------------------------------------------------------------------


def compact(value):
    """JSON as the editor writes it: no spaces, letters unescaped."""
    return json.dumps(value, ensure_ascii=False, separators=(",", ":"))


def json_size(value):
    return len(compact(value).encode())


def database(entries):
    """A database file as the editor writes it: one entry a line, after a null for index 0."""
    return "[\nnull,\n" + ",\n".join(compact(entry) for entry in entries) + "\n]"


def command(code, indent, parameters):
    return {"code": code, "indent": indent, "parameters": parameters}


def sound(rng, names):
    return {"name": rng.choice(names), "pan": 0, "pitch": 100, "volume": rng.choice((80, 90))}


FACES = ("Actor1", "Actor2", "Actor3", "People1", "People2", "People4", "Evil", "Nature")
PICTURE_NAMES = ("立ち絵_シオリ_通常", "立ち絵_ハルカ_笑顔", "イベントCG03_a", "背景_教室_夕", "名前_ミサキ")
SOUNDS = ("Decision1", "Cancel2", "Door1", "Knock", "Bell1", "Wind1", "Footsteps")


class Script:
    """Event commands: mostly dialogue (a face, then its lines, now and then with the Japanese
    original kept as a comment), with choices, branches, switches, pictures and sounds."""

    def __init__(self, rng, chinese, japanese):
        self.rng, self.chinese, self.japanese = rng, chinese, japanese

    def commands(self, indent, length):
        rng, out = self.rng, []
        while len(out) < length:
            pick = rng.random()
            if pick < 0.62:
                out += self.conversation(indent)
            elif pick < 0.68 and indent < 3:
                out += self.choice(indent, length // 3)
            elif pick < 0.74 and indent < 3:
                out += self.branch(indent, length // 3)
            else:
                out.append(self.effect(indent))
        return out + [command(0, indent, [])]

    def conversation(self, indent):
        rng = self.rng
        out = [command(101, indent, [rng.choice(FACES), rng.randrange(8), 0, 2])]
        if rng.random() < 0.2:
            out.append(command(108, indent, [self.japanese.line()]))
        return out + [command(401, indent, [self.chinese.line()])
                      for _ in range(rng.choice((1, 2, 3, 3, 4, 4)))]

    def choice(self, indent, length):
        options = [self.chinese.name() for _ in range(self.rng.randint(2, 4))]
        out = [command(102, indent, [options, 1, 0, 2, 0])]
        for number, option in enumerate(options):
            out.append(command(402, indent, [number, option]))
            out += self.commands(indent + 1, length)
        return out + [command(404, indent, [])]

    def branch(self, indent, length):
        out = [command(111, indent, [0, self.rng.randint(1, 200), 0])]
        out += self.commands(indent + 1, length)
        out.append(command(411, indent, []))
        out += self.commands(indent + 1, length)
        return out + [command(412, indent, [])]

    def effect(self, indent):
        rng = self.rng
        code = rng.choice((121, 122, 230, 231, 235, 250, 241, 356, 201))
        parameters = {
            121: lambda: [rng.randint(1, 200)] * 2 + [rng.randint(0, 1)],
            122: lambda: [rng.randint(1, 100)] * 2 + [0, 0, rng.randint(0, 20)],
            230: lambda: [rng.choice((15, 30, 60, 120))],
            231: lambda: [rng.randint(1, 20), rng.choice(PICTURE_NAMES), 0, 0, rng.randint(0, 400),
                          0, 100, 100, 255, 0],
            235: lambda: [rng.randint(1, 20)],
            250: lambda: [sound(rng, SOUNDS)],
            241: lambda: [sound(rng, ("Town1", "Field2", "Theme3", "Scene4"))],
            356: lambda: [f"MessageWindow face {rng.choice(FACES)} {rng.randrange(8)}"],
            201: lambda: [0, rng.randint(1, 136), rng.randint(0, 40), rng.randint(0, 30), 2, 0],
        }[code]()
        return command(code, indent, parameters)


PAGE_CONDITIONS = {"actorId": 1, "actorValid": False, "itemId": 1, "itemValid": False,
                   "selfSwitchCh": "A", "selfSwitchValid": False, "switch1Id": 1,
                   "switch1Valid": False, "switch2Id": 1, "switch2Valid": False, "variableId": 1,
                   "variableValid": False, "variableValue": 0}


def event_page(rng, script, length):
    return {"conditions": dict(PAGE_CONDITIONS, switch1Valid=rng.random() < 0.3,
                               switch1Id=rng.randint(1, 200)),
            "directionFix": False,
            "image": {"characterIndex": rng.randrange(8), "characterName": rng.choice(FACES),
                      "direction": rng.choice((2, 4, 6, 8)), "pattern": 1, "tileId": 0},
            "list": script.commands(0, length), "moveFrequency": 3,
            "moveRoute": {"list": [{"code": 0, "parameters": []}], "repeat": True,
                          "skippable": False, "wait": False},
            "moveSpeed": 3, "moveType": rng.choice((0, 0, 1)), "priorityType": 1,
            "stepAnime": False, "through": False, "trigger": rng.choice((0, 0, 3)),
            "walkAnime": True}


def map_event(rng, script, number, width, height):
    pages = [event_page(rng, script, min(400, int(rng.lognormvariate(3.2, 1.1))))
             for _ in range(rng.choice((1, 1, 2, 3)))]
    return {"id": number, "name": f"EV{number:03}", "note": "", "pages": pages,
            "x": rng.randrange(width), "y": rng.randrange(height)}


def room_library(rng, count):
    """Rooms that maps are built from: rows of ground autotiles with their edges, decorations
    above, a region below. Maps share them, as a game's maps share their tilesets' pieces."""
    rooms = []
    for _ in range(count):
        width, height = rng.randint(4, 16), rng.randint(3, 12)
        ground = 2816 + 48 * rng.randrange(32)
        rows = []
        for y in range(height):
            edge_y = (y == 0) * 4 + (y == height - 1) * 8
            rows.append([[ground + edge_y + (x == 0) + (x == width - 1) * 2,
                          rng.randrange(1, 256) if rng.random() < 0.15 else 0]
                         for x in range(width)])
        rooms.append((width, height, rows, rng.choice((0, 0, 0, 1, 2, 3))))
    return rooms


def tile_data(rng, width, height, rooms):
    """The six layers of a map, layer after layer, row after row, as the editor stores them."""
    layers = [[2048 + 48 * rng.randrange(16)] * (width * height)] + \
             [[0] * (width * height) for _ in range(5)]
    for _ in range(rng.randint(2, 12)):
        room_width, room_height, rows, region = rng.choice(rooms)
        left, top = rng.randrange(width), rng.randrange(height)
        for y in range(top, min(top + room_height, height)):
            for x in range(left, min(left + room_width, width)):
                ground, decoration = rows[y - top][x - left]
                layers[0][y * width + x] = ground
                layers[1][y * width + x] = decoration
                layers[5][y * width + x] = region
    return [tile for layer in layers for tile in layer]


def game_map(rng, script, rooms, name, target):
    """A map of about `target` bytes: its tiles, then events until it is that big."""
    width, height = rng.randint(17, 60), rng.randint(13, 45)
    header = {"autoplayBgm": True, "autoplayBgs": False, "battleback1Name": "",
              "battleback2Name": "", "bgm": sound(rng, ("Town1", "Field2", "Theme3")),
              "bgs": {"name": "", "pan": 0, "pitch": 100, "volume": 90},
              "disableDashing": False, "displayName": name, "encounterList": [],
              "encounterStep": 30, "height": height, "note": "", "parallaxLoopX": False,
              "parallaxLoopY": False, "parallaxName": "", "parallaxShow": True, "parallaxSx": 0,
              "parallaxSy": 0, "scrollType": 0, "specifyBattleback": False,
              "tilesetId": rng.randint(1, 6), "width": width,
              "data": tile_data(rng, width, height, rooms)}
    events, size = [], json_size(header)
    while size < target:
        events.append(map_event(rng, script, len(events) + 1, width, height))
        size += json_size(events[-1])
    return header, events


def map_variant(rng, script, original):
    """The same place at another time of the story: its tiles, most of its events as they were,
    some rewritten, as games copy a map to change what happens in it."""
    header, events, _ = original
    width, height = header["width"], header["height"]
    return header, [event if rng.random() < 0.8 else
                    map_event(rng, script, event["id"], width, height) for event in events]


def map_file(header, events):
    return compact(header)[:-1] + ',"events":' + database(events) + "}"


def maps(rng, script, chinese, count, budget):
    """`count` maps of about `budget` bytes in all, a few large and many small as in a game; half
    of them variants of one of the few maps made just before (a copy gets the next free number)
    of about the size wanted."""
    rooms = room_library(rng, 60)
    shape = [rng.lognormvariate(0, 0.9) for _ in range(count)]
    made = []
    for target in (budget * part / sum(shape) for part in shape):
        if made and rng.random() < 0.45:
            original = min(made[-8:], key=lambda earlier: abs(earlier[2] - target))
            header, events = map_variant(rng, script, original)
        else:
            header, events = game_map(rng, script, rooms, chinese.name(), target)
        made.append((header, events, len(map_file(header, events).encode())))
    return {f"Map{number:03}.json": map_file(header, events)
            for number, (header, events, _) in enumerate(made, 1)}


def map_infos(rng, count):
    return database({"expanded": False, "id": number, "name": f"MAP{number:03}",
                     "order": number, "parentId": rng.randrange(number) if number > 1 else 0,
                     "scrollX": 1000, "scrollY": 600} for number in range(1, count + 1))


def common_events(rng, script, target):
    entries, size = [], 0
    while size < target:
        entries.append({"id": len(entries) + 1,
                        "list": script.commands(0, min(600, int(rng.lognormvariate(4.0, 1.0)))),
                        "name": f"CE{len(entries) + 1:03}", "switchId": 1,
                        "trigger": rng.choice((0, 0, 0, 2))})
        size += json_size(entries[-1])
    return database(entries)


def troops(rng, script, count):
    return database({"id": number,
                     "members": [{"enemyId": rng.randint(1, 80), "x": 200 + 120 * slot,
                                  "y": 400, "hidden": False} for slot in range(rng.randint(1, 4))],
                     "name": f"Troop{number:03}",
                     "pages": [{"conditions": {"actorHp": 50, "actorId": 1, "actorValid": False,
                                               "enemyHp": 50, "enemyIndex": 0,
                                               "enemyValid": False, "switchId": 1,
                                               "switchValid": False, "turnA": 0, "turnB": 0,
                                               "turnEnding": False,
                                               "turnValid": rng.random() < 0.5},
                                "list": script.commands(0, int(rng.lognormvariate(2.5, 1.0))),
                                "span": 0}]}
                    for number in range(1, count + 1))


def animations(rng, count):
    def frames():
        cells = rng.randint(1, 8)
        return [[[rng.randrange(20), rng.randrange(-200, 200, 4), rng.randrange(-200, 200, 4),
                  rng.choice((100, 100, 150, 200)), rng.choice((0, 0, 90, 180)), 0,
                  rng.choice((255, 255, 200, 128)), 1] for _ in range(cells)]
                for _ in range(rng.randint(8, 40))]

    return database({"id": number, "animation1Hue": 0,
                     "animation1Name": f"Effect{rng.randrange(40)}", "animation2Hue": 0,
                     "animation2Name": "", "frames": frames(),
                     "name": f"Animation{number:03}", "position": rng.randrange(4),
                     "timings": [{"flashColor": [255, 255, 255, 170], "flashDuration": 5,
                                  "flashScope": rng.randrange(3), "frame": frame,
                                  "se": sound(rng, ("Fire1", "Ice1", "Slash1", "Thunder2"))}
                                 for frame in sorted(rng.sample(range(40), rng.randint(1, 6)))]}
                    for number in range(1, count + 1))


def tilesets(rng):
    return database({"id": number,
                     "flags": [rng.choice((16, 16, 16, 0, 15, 1536)) if tile % 48 == 0 else 16
                               for tile in range(8192)],
                     "mode": 1, "name": f"Tileset{number}", "note": "",
                     "tilesetNames": [f"Outside_A{layer}" for layer in range(1, 6)] +
                                     [f"Outside_{sheet}" for sheet in "BCDE"]}
                    for number in range(1, 7))


def traits(rng):
    return [{"code": rng.choice((11, 21, 22, 31, 41, 51)), "dataId": rng.randrange(10),
             "value": rng.choice((1, 0.5, 1.5, 0.1))} for _ in range(rng.randint(0, 4))]


def items(rng, chinese, japanese, count, kind):
    """Items, skills, weapons, armours, enemies and states: names, descriptions, notes kept in the
    original, numbers."""
    return database({"id": number, "name": chinese.name(),
                     "description": chinese.line() + "\n" + chinese.line(),
                     "iconIndex": rng.randrange(320), "note": f"<{kind}:{japanese.line()}>",
                     "price": rng.randrange(0, 5000, 10), "traits": traits(rng),
                     "damage": {"critical": False, "elementId": rng.randrange(10),
                                "formula": f"a.atk * {rng.randint(1, 6)} - b.def * 2",
                                "type": rng.randrange(4), "variance": 20},
                     "message1": "%1" + chinese.line(), "message2": "",
                     "params": [0, 0, rng.randrange(60), rng.randrange(60), 0, 0, 0, 0]}
                    for number in range(1, count + 1))


def actors(rng, chinese, count):
    return database({"id": number, "battlerName": f"Actor{number}", "characterIndex": number % 8,
                     "characterName": f"Actor{1 + number // 8}", "classId": number,
                     "equips": [rng.randrange(20) for _ in range(5)], "faceIndex": number % 8,
                     "faceName": f"Actor{1 + number // 8}", "traits": traits(rng),
                     "initialLevel": 1, "maxLevel": 99, "name": chinese.name(),
                     "nickname": chinese.name(),
                     "note": "", "profile": chinese.line() + "\n" + chinese.line()}
                    for number in range(1, count + 1))


def classes(rng, chinese, count):
    def curve(base, growth):
        return [int(base + growth * level + rng.randrange(3)) for level in range(100)]

    return database({"id": number, "expParams": [30, 20, 30, 30], "traits": traits(rng),
                     "learnings": [{"level": level, "note": "", "skillId": rng.randint(1, 200)}
                                   for level in sorted(rng.sample(range(1, 99), 12))],
                     "name": chinese.name(), "note": "",
                     "params": [curve(rng.randint(300, 600), rng.uniform(20, 80))] +
                               [curve(rng.randint(10, 80), rng.uniform(1, 8)) for _ in range(7)]}
                    for number in range(1, count + 1))


def data_files(rng, chinese, japanese, scale):
    """Every file of www/data but System.json, which comes from the sample: the text in
    `chinese` (the translation's, or in the game's original the Japanese it was made from), with
    notes and comments kept in `japanese`."""
    script = Script(rng, chinese, japanese)
    map_count = max(2, round(136 * scale))
    files = maps(rng, script, chinese, map_count, 30e6 * scale)
    files["MapInfos.json"] = map_infos(rng, map_count)
    files["CommonEvents.json"] = common_events(rng, script, 3.5e6 * scale)
    files["Troops.json"] = troops(rng, script, max(4, round(150 * scale)))
    files["Animations.json"] = animations(rng, max(4, round(130 * scale)))
    files["Tilesets.json"] = tilesets(rng)
    files["Actors.json"] = actors(rng, chinese, 12)
    files["Classes.json"] = classes(rng, chinese, 12)
    for name, count in (("Skills", 300), ("Items", 200), ("Weapons", 150), ("Armors", 150),
                        ("Enemies", 80), ("States", 40)):
        files[f"{name}.json"] = items(rng, chinese, japanese, max(4, round(count * scale)), name)
    return files


# -- the plug-ins -----------------------------------------------------------------------------

CLASSES = ("Window_Message", "Window_Base", "Scene_Map", "Scene_Title", "Game_Interpreter",
           "Game_Message", "Sprite_Picture", "Window_ChoiceList", "Bitmap", "Scene_Boot")
METHODS = ("initialize", "update", "refresh", "drawText", "processCharacter", "textWidth",
           "standardFontSize", "createContents", "terminate", "start", "updatePlacement")
FIELDS = ("_fontSize", "_lineHeight", "_waitCount", "_index", "_textState", "_pictureId",
          "_speed", "_offsetX", "_offsetY", "_visible")


def plugin(rng, japanese, name, target):
    """A plug-in of about `target` bytes: its help block in Japanese, then method overrides."""
    help_lines = "\n".join(f" * {japanese.line()}" for _ in range(rng.randint(10, 40)))
    rule = "=" * 77
    parts = [f"""//{rule}
// {name}.js
//{rule}
/*:ja
 * @plugindesc {japanese.line()}
 * @author Translation Team
 *
 * @param FontSize
 * @default 28
 *
 * @help
{help_lines}
 */

(function() {{
    'use strict';
    var parameters = PluginManager.parameters('{name}');
    var fontSize = Number(parameters['FontSize'] || 28);
"""]
    size = len(parts[0].encode())
    while size < target:
        parts.append(override(rng, japanese))
        size += len(parts[-1].encode())
    return "\n".join(parts) + "\n})();\n"


def override(rng, japanese):
    owner, method = rng.choice(CLASSES), rng.choice(METHODS)
    alias = f"_{owner}_{method}_{rng.randrange(1000)}"
    field, other = rng.sample(FIELDS, 2)
    body = [f"        // {japanese.line()}"]
    for _ in range(rng.randint(1, 6)):
        body.append(rng.choice((
            f"        if (this.{field} > {rng.randrange(100)}) {{\n"
            f"            this.{other} = Math.min(this.{field} + {rng.randrange(10)}, fontSize);\n"
            f"        }}",
            f"        this.{field} = (this.{other} || 0) + {rng.randrange(48)};",
            f"        this.contents.fontSize = fontSize - {rng.randrange(8)};",
            f"        var width = this.textWidth(text) * {rng.choice((1, 2))};",
        )))
    return (f"    var {alias} = {owner}.prototype.{method};\n"
            f"    {owner}.prototype.{method} = function(text) {{\n"
            f"        {alias}.apply(this, arguments);\n" + "\n".join(body) + "\n    };\n")


def plugin_files(rng, japanese, scale):
    names = ("MessageCore_zh", "FontLoader", "TitleCommand_zh", "ChoiceWindowEx", "NameBox",
             "BacklogView")
    sizes = (400e3, 250e3, 150e3, 100e3, 60e3, 40e3)
    files = {f"plugins/{name}.js": plugin(rng, japanese, name, size * scale)
             for name, size in zip(names, sizes)}
    entries = [{"name": name, "status": True, "description": japanese.line(),
                "parameters": {"FontSize": "28"}} for name in names]
    files["plugins.js"] = ("// Generated by RPG Maker.\n// Do not edit this file directly.\n"
                           "var $plugins =\n[\n" + ",\n".join(map(compact, entries)) + "\n];\n")
    return files


# -- the pictures -----------------------------------------------------------------------------


class Rows:
    """Byte-wise arithmetic over a whole pixel row at once, the row held as one integer: the
    standard library has no arrays of bytes to add or subtract."""

    def __init__(self, width, channels):
        self.size = width * channels
        self.channels = channels
        self.high = int.from_bytes(b"\x80" * self.size, "big")
        self.low = int.from_bytes(b"\x7f" * self.size, "big")

    def minus(self, a, b):
        """Each byte of a less the same byte of b, modulo 256, with no borrow between bytes."""
        return ((a | self.high) - (b & self.low)) ^ ((a ^ b ^ self.high) & self.high)

    def sub_filtered(self, row):
        """The row under PNG's Sub filter: each byte less the byte one pixel to its left."""
        value = int.from_bytes(row, "big")
        return b"\x01" + self.minus(value, value >> (8 * self.channels)).to_bytes(self.size, "big")


def ramp(width, start, end):
    """One row's bytes running from colour `start` to `end`."""
    return b"".join(bytes(round(a + (b - a) * x / width) for a, b in zip(start, end))
                    for x in range(width))


def painting(rng, width, height, channels, grain, texture):
    """The filtered rows of a picture that deflates like painted art: a lit background and soft
    shapes over it, a share `texture` of them brushed with grain of `grain` bits, the rest smooth,
    and for pictures with transparency a figure with nothing around it."""
    rows = Rows(width, channels)
    ceiling = 255 - (1 << grain) - 0x40
    opaque = (255,) if channels == 4 else ()

    def colour():
        return tuple(rng.randrange(ceiling) for _ in range(3)) + opaque

    light = int.from_bytes(ramp(width, (0, 0, 0) + (0,) * (channels - 3),
                                (0x40, 0x30, 0x20) + (0,) * (channels - 3)), "big")
    top, bottom = colour(), colour()
    smooth = bytes(rows.size)
    layers = [((width / 2, height / 2, width * 2, height * 2), None, rng.random() < texture)]
    for _ in range(rng.randint(3, 14)):
        ellipse = (rng.randrange(width), rng.randrange(height), rng.randint(8, width // 2),
                   rng.randint(8, height // 2))
        layers.append((ellipse, ramp(width, colour(), colour()), rng.random() < texture))
    grain_mask = int.from_bytes(bytes([(1 << grain) - 1] * 3 + [0] * (channels - 3)) * width,
                                "big")
    figure = (width / 2, height * 0.55, width * 0.42, height * 0.48)
    out = []
    for y in range(height):
        shade = tuple(round(a + (b - a) * y / height) for a, b in zip(top, bottom))
        row = (light + int.from_bytes(bytes(shade) * width, "big")).to_bytes(rows.size, "big")
        brush = (int.from_bytes(rng.randbytes(rows.size), "big") & grain_mask).to_bytes(rows.size,
                                                                                       "big")
        noise = smooth
        for ellipse, colours, textured in layers:
            left, right = span_at(ellipse, y, width)
            if colours:
                row = splice(row, left, right, colours, channels)
            noise = splice(noise, left, right, brush if textured else smooth, channels)
        row = (int.from_bytes(row, "big") + int.from_bytes(noise, "big")).to_bytes(rows.size,
                                                                                  "big")
        if channels == 4:
            left, right = span_at(figure, y, width)
            row = splice(smooth, left, right, row, channels)
        out.append(rows.sub_filtered(row))
    return out


def span_at(ellipse, y, width):
    """The columns [left, right) of row y inside an ellipse (centre x, centre y, radii)."""
    centre_x, centre_y, radius_x, radius_y = ellipse[:4]
    across = 1 - ((y - centre_y) / radius_y) ** 2
    if across <= 0:
        return 0, 0
    half = radius_x * across ** 0.5
    return max(0, round(centre_x - half)), min(width, round(centre_x + half))


def splice(row, left, right, colours, channels):
    """The row with its pixels [left, right) taken from `colours`, a row of the same width."""
    return row[:channels * left] + colours[channels * left:channels * right] + \
        row[channels * right:]


def png(width, height, channels, rows, metadata):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I",
                                                                       zlib.crc32(kind + body))

    header = struct.pack(">IIBBBBB", width, height, 8, 6 if channels == 4 else 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"iTXt", b"XML:com.adobe.xmp\0\0\0\0\0" + metadata.encode()) +
            chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))


def editor_metadata(rng, width, height):
    """The XMP packet that painting programs store in a PNG, uncompressed: who made it, when,
    every save since, and the blank padding left for editing it in place."""
    tool = rng.choice(("Paint Studio 1.10 (Windows)", "Photo Editor 23.4 (Windows)"))

    def identifier(kind):
        digits = f"{rng.getrandbits(128):032x}"
        return f"xmp.{kind}:{digits[:8]}-{digits[8:12]}-{digits[12:16]}-{digits[16:20]}-" \
               f"{digits[20:]}"

    moments = sorted(f"2025-{rng.randint(1, 12):02}-{rng.randint(1, 28):02}T"
                     f"{rng.randrange(24):02}:{rng.randrange(60):02}:{rng.randrange(60):02}+09:00"
                     for _ in range(rng.randint(2, 24)))
    document = identifier("did")
    events = [("created", "")] + [("saved", ' stEvt:changed="/"')] * (len(moments) - 1)
    history = "\n".join(
        f'     <rdf:li stEvt:action="{action}" stEvt:instanceID="{identifier("iid")}" '
        f'stEvt:when="{moment}" stEvt:softwareAgent="{tool}"{changed}/>'
        for (action, changed), moment in zip(events, moments))
    return f"""<?xpacket begin="\ufeff" id="W5M0MpCehiHzreSzNTczkc9d"?>
<x:xmpmeta xmlns:x="adobe:ns:meta/" x:xmptk="XMP Core 5.6.0">
 <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
  <rdf:Description rdf:about=""
    xmlns:xmp="http://ns.adobe.com/xap/1.0/"
    xmlns:dc="http://purl.org/dc/elements/1.1/"
    xmlns:xmpMM="http://ns.adobe.com/xap/1.0/mm/"
    xmlns:stEvt="http://ns.adobe.com/xap/1.0/sType/ResourceEvent#"
    xmlns:tiff="http://ns.adobe.com/tiff/1.0/"
    xmlns:exif="http://ns.adobe.com/exif/1.0/"
   xmp:CreatorTool="{tool}"
   xmp:CreateDate="{moments[0]}"
   xmp:ModifyDate="{moments[-1]}"
   xmp:MetadataDate="{moments[-1]}"
   dc:format="image/png"
   xmpMM:InstanceID="{identifier("iid")}"
   xmpMM:DocumentID="{document}"
   xmpMM:OriginalDocumentID="{document}"
   tiff:Orientation="1"
   tiff:XResolution="720000/10000"
   tiff:YResolution="720000/10000"
   tiff:ResolutionUnit="2"
   exif:ColorSpace="1"
   exif:PixelXDimension="{width}"
   exif:PixelYDimension="{height}">
   <xmpMM:History>
    <rdf:Seq>
{history}
    </rdf:Seq>
   </xmpMM:History>
  </rdf:Description>
 </rdf:RDF>
</x:xmpmeta>
{(" " * 99 + chr(10)) * 20}<?xpacket end="w"?>"""


CAST = ("シオリ", "ハルカ", "ミサキ", "アキラ", "ソウタ")
PLACES = ("教室", "廊下", "屋上", "図書室", "駅前", "公園", "自室", "商店街", "神社", "海岸")
TIMES = ("朝", "昼", "夕", "夜")

# Folder, names, size, channels (3: opaque, 4: with transparency), grain bits and the share of
# brushed shapes of each kind.
PICTURE_KINDS = (
    ("pictures", [f"イベントCG{n:02}_{v}" for n in range(1, 21) for v in "abc"], (816, 624), 3, 3,
     0.57),
    ("pictures", [f"背景_{p}_{t}" for p in PLACES for t in TIMES], (816, 624), 3, 3, 0.28),
    ("pictures", [f"立ち絵_{c}_{e}_{o}" for c in CAST for e in ("通常", "笑顔", "怒り", "驚き",
                                                               "困惑", "泣き")
                  for o in ("制服", "私服", "浴衣", "水着")], (400, 600), 4, 3, 0.28),
    ("pictures", [f"文字_{n:03}" for n in range(1, 161)], (480, 96), 4, 3, 0.2),
    ("faces", [f"Actor{n}" for n in range(1, 9)], (576, 288), 4, 3, 0.5),
    ("titles1", ["タイトル背景"], (816, 624), 3, 3, 0.6),
    ("titles2", [f"Command_{n}" for n in range(4)], (240, 48), 4, 3, 0.2),
    ("system", ["Window", "GameOver", "ButtonSet"], (192, 192), 4, 3, 0.3),
)


def picture_jobs(scale):
    """(path, width, height, channels, grain, texture) of every picture."""
    for folder, names, (width, height), channels, grain, texture in PICTURE_KINDS:
        for name in names[:max(1, round(len(names) * scale))]:
            yield f"www/img/{folder}/{name}.png", width, height, channels, grain, texture


def picture(job):
    """One picture's PNG file, painted from a random source seeded by its path (and, for the
    game's own picture that the patch's replaces, `variant`), so that no picture depends on another
    and they can be painted side by side."""
    path, width, height, channels, grain, texture, variant = job
    rng = random.Random(f"{SEED}:{path}{variant}")
    return png(width, height, channels, painting(rng, width, height, channels, grain, texture),
               editor_metadata(rng, width, height))


# -- the patch --------------------------------------------------------------------------------


def notes(root):
    def lines(language, count):
        talk = Talk(root, language, f"notes:{language}")
        return "\n".join(talk.line() for _ in range(count)) + "\n"

    return {"汉化说明.txt": lines("zh_CN", 40), "翻譯人員.txt": lines("zh_TW", 12)}


def write(root, path, contents):
    target = root / path
    target.parent.mkdir(parents=True, exist_ok=True)
    target.write_bytes(contents.encode() if isinstance(contents, str) else contents)


# The game's own files that the patch replaces, as a team's copy of the game holds them: the
# font binding and the plug-in list before the translation.
ORIGINAL_FONT = ("@font-face {\n    font-family: GameFont;\n"
                 "    src: url(\"mplus-1m-regular.ttf\");\n}\n")
ORIGINAL_PLUGINS = ("// Generated by RPG Maker.\n// Do not edit this file directly.\n"
                    "var $plugins =\n[\n];\n")


def write_patch(folder, root, scale):
    rng = random.Random(SEED)
    chinese, japanese = Talk(root, "zh_CN", "dialogue"), Talk(root, "ja", "kept")
    sample = ROOT / "sample-patch" / "www"
    write(folder, "www/data/System.json", (sample / "data" / "System.json").read_bytes())
    write(folder, "www/fonts/gamefont.css", (sample / "fonts" / "gamefont.css").read_bytes())
    for name, text in data_files(rng, chinese, japanese, scale).items():
        write(folder, f"www/data/{name}", text)
    for name, text in plugin_files(rng, japanese, scale).items():
        write(folder, f"www/js/{name}", text)
    for name, text in notes(root).items():
        write(folder, name, text)
    write_pictures(folder, scale, "")


def write_game(folder, root, scale):
    """The game the patch was made for, as far as the patch replaces its files: the same data
    files with the Japanese text the translation replaced, its own pictures, font binding and
    plug-in list, beside an empty Game.exe."""
    rng = random.Random(SEED)
    japanese, kept = Talk(root, "ja", "dialogue"), Talk(root, "ja", "kept")
    write(folder, "Game.exe", b"")
    sample = ROOT / "sample-patch" / "www"
    write(folder, "www/data/System.json", (sample / "data" / "System.json").read_bytes())
    write(folder, "www/fonts/gamefont.css", ORIGINAL_FONT)
    for name, text in data_files(rng, japanese, kept, scale).items():
        write(folder, f"www/data/{name}", text)
    write(folder, "www/js/plugins.js", ORIGINAL_PLUGINS)
    write_pictures(folder, scale, ":original")


def write_pictures(folder, scale, variant):
    jobs = [(*job, variant) for job in picture_jobs(scale)]
    with concurrent.futures.ProcessPoolExecutor() as pool:
        for job, contents in zip(jobs, pool.map(picture, jobs, chunksize=4)):
            write(folder, job[0], contents)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folder", type=Path, help="where the patch goes; must not exist yet")
    parser.add_argument("--scale", type=float, default=1.0,
                        help="1 for the full ~94 MB patch, less for a smaller one")
    parser.add_argument("--game", type=Path,
                        help="also write there the game the patch was made for; must not exist")
    arguments = parser.parse_args()
    if not 0 < arguments.scale <= 1:
        fail("the scale must be above 0 and at most 1")
    for folder in (arguments.folder, arguments.game):
        if folder and folder.exists():
            fail(f"{folder} exists already")
    root = catalogue_root(ROOT / "build" / "bench" / "catalogues")
    write_patch(arguments.folder, root, arguments.scale)
    if arguments.game:
        write_game(arguments.game, root, arguments.scale)


if __name__ == "__main__":
    main()
