/*
 * Checks checkLayout against small patch folders, each built fresh in a temporary folder from a
 * list of relative paths. For every case it runs the check twice, once refusing runtime files and
 * once allowing them, and compares the findings with the ones expected for each mode.
 * layoutFindings turns the walk's findings into sorted, platform-independent text, so the expected
 * lists can be written as plain strings.
 */
#include "pack/layout.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "pack/path_text.h"
#include "tests/harness/files.h"

namespace installer::packing {
namespace {

// The layout's findings as "<error|warning> <path>: <reason>", with the patch folder as "@" and
// '/' between names.
std::vector<std::string> layoutFindings(const fs::path& patch, bool allowRuntimeFiles) {
  Walk walk = walkPatch(patch);
  // Without this, the walk's own name findings would be mixed into the layout's, and every case
  // would have to list them.
  walk.findings.clear();  // the names' own, which are not the layout's
  checkLayout(walk, allowRuntimeFiles);
  std::vector<std::string> shown;
  for (const Finding& finding : walk.findings) {
    // The patch folder's text is a prefix of each finding's path: the first utf8(patch).size()
    // characters are replaced, so "<patch>/www/save" reads "@/www/save" and a finding on the patch
    // folder itself reads "@".
    std::string path = utf8(finding.path).replace(0, utf8(patch).size(), "@");
    // Windows paths join names with '\', so the same expected strings hold on every platform.
    std::replace(path.begin(), path.end(), '\\', '/');
    shown.push_back(std::string(finding.severity == Severity::Notice ? "warning " : "error ") +
                    path + ": " + finding.reason);
  }
  // checkLayout reports the www findings before the game-file findings, and the game files in walk
  // order. Sorting removes that order, and puts every "error" line before every "warning" line;
  // that is why kSaves comes first in the allowed list of the whole translated game.
  std::sort(shown.begin(), shown.end());
  return shown;
}

// The end of a runtime file's reason when --allow-runtime-files is not given, as reportGameFile
// writes it after the file's description.
const std::string kRuntime =
    ", not a patch's: every player has it already; leave it out of the patch, or pass "
    "--allow-runtime-files to replace it anyway";
// The end of the same reason when runtime files are allowed, which also turns the finding from an
// error into a warning.
const std::string kAllowed = ": it replaces the player's copy, as --allow-runtime-files asks";
// A player's saves are refused in both modes, so this whole line appears unchanged in the strict
// and the allowed lists.
const std::string kSaves =
    "error @/www/save: the player's saves: an installer must never replace them; leave it out "
    "of the patch";

// A www folder one level down makes its holder a fatal finding and ends the www check, while one
// two levels down is not counted as a holder, so only the notice that no www folder exists is
// shown.
TEST(Layout, TellsWhichFolderToPackAndRefusesTheGamesOwnFiles) {
  struct Case {
    const char* what;
    std::vector<std::string> files;
    std::vector<std::string> strict, allowed;  // the findings without and with runtime files
  } cases[] = {
      {"a patch as it should be, with a translated package.json and index.html",
       {"www/data/System.json", "www/img/pictures/1日目.png", "www/index.html", "package.json",
        "readme.txt"},
       {},
       {}},
      {"www with another letter case", {"WWW/data/System.json"}, {}, {}},
      {"www one level down",
       {"MyPatch/www/data/System.json", "MyPatch/readme.txt"},
       {"error @/MyPatch: holds the patch's www folder, a level below the folder given: pack "
        "this folder"},
       {"error @/MyPatch: holds the patch's www folder, a level below the folder given: pack "
        "this folder"}},
      {"two versions, each with a www folder",
       {"v1/www/data/System.json", "v2/www/data/System.json"},
       {"error @/v1: holds the patch's www folder, a level below the folder given: pack this "
        "folder",
        "error @/v2: holds the patch's www folder, a level below the folder given: pack this "
        "folder"},
       {"error @/v1: holds the patch's www folder, a level below the folder given: pack this "
        "folder",
        "error @/v2: holds the patch's www folder, a level below the folder given: pack this "
        "folder"}},
      {"the www folder itself",
       {"data/System.json", "img/pictures/a.png", "js/plugins.js"},
       {"error @: holds data, img and js, the contents of a www folder: put them into a folder "
        "named www inside it"},
       {"error @: holds data, img and js, the contents of a www folder: put them into a folder "
        "named www inside it"}},
      {"a folder of www's, in another letter case, beside it",
       {"www/data/System.json", "Fonts/gamefont.css", "readme.txt"},
       {"error @: Fonts lies beside www, where the game never reads it: move it into www"},
       {"error @: Fonts lies beside www, where the game never reads it: move it into www"}},
      {"every folder of www's beside it",
       {"www/index.html", "audio/bgm/a.ogg", "data/Map001.json", "fonts/f.ttf", "img/a.png",
        "js/main.js", "movies/m.webm"},
       {"error @: audio, data, fonts, img, js and movies lie beside www, where the game never "
        "reads them: move them into www"},
       {"error @: audio, data, fonts, img, js and movies lie beside www, where the game never "
        "reads them: move them into www"}},
      {"folders of those names inside www, or one without a file, are the game's own",
       {"www/data/System.json", "www/img/data/a.png", "img/", "save.txt"},
       {},
       {}},
      {"no www folder",
       {"readme.txt", "fonts.txt"},
       {"warning @: holds no www folder: the patch only writes files beside Game.exe"},
       {"warning @: holds no www folder: the patch only writes files beside Game.exe"}},
      {"a www folder two levels down is none",
       {"a/b/www/data/System.json"},
       {"warning @: holds no www folder: the patch only writes files beside Game.exe"},
       {"warning @: holds no www folder: the patch only writes files beside Game.exe"}},
      {"the whole translated game",
       {"Game.exe", "nw.dll", "node.dll", "ffmpeg.dll", "nw_100_percent.pak", "resources.pak",
        "icudtl.dat", "natives_blob.bin", "locales/en-US.pak", "locales/ja.pak",
        "swiftshader/libEGL.dll", "package.json", "credits.html", "www/index.html",
        "www/data/System.json", "www/save/file1.rpgsave", "www/save/global.rpgsave"},
       {"error @/Game.exe: the game's own program" + kRuntime,
        "error @/ffmpeg.dll: a library of the game's runtime" + kRuntime,
        "error @/icudtl.dat: data of the game's runtime" + kRuntime,
        "error @/locales: the game's runtime's own languages" + kRuntime,
        "error @/natives_blob.bin: data of the game's runtime" + kRuntime,
        "error @/node.dll: a library of the game's runtime" + kRuntime,
        "error @/nw.dll: a library of the game's runtime" + kRuntime,
        "error @/nw_100_percent.pak: a resource pack of the game's runtime" + kRuntime,
        "error @/resources.pak: a resource pack of the game's runtime" + kRuntime,
        "error @/swiftshader: the game's runtime's software renderer" + kRuntime, kSaves},
       {kSaves, "warning @/Game.exe: the game's own program" + kAllowed,
        "warning @/ffmpeg.dll: a library of the game's runtime" + kAllowed,
        "warning @/icudtl.dat: data of the game's runtime" + kAllowed,
        "warning @/locales: the game's runtime's own languages" + kAllowed,
        "warning @/natives_blob.bin: data of the game's runtime" + kAllowed,
        "warning @/node.dll: a library of the game's runtime" + kAllowed,
        "warning @/nw.dll: a library of the game's runtime" + kAllowed,
        "warning @/nw_100_percent.pak: a resource pack of the game's runtime" + kAllowed,
        "warning @/resources.pak: a resource pack of the game's runtime" + kAllowed,
        "warning @/swiftshader: the game's runtime's software renderer" + kAllowed}},
      {"runtime names in other letter cases, and only at the top",
       {"GAME.EXE", "www/js/libs/helper.dll", "www/img/game.exe", "www/data/System.json"},
       {"error @/GAME.EXE: the game's own program" + kRuntime},
       {"warning @/GAME.EXE: the game's own program" + kAllowed}},
      {"a save by a name that decodes into the saves folder, and a saves folder of its own case",
       {"www/%73ave%2Ffile2.rpgsave", "www/Save/config.rpgsave", "www/data/System.json"},
       {"error @/www/%73ave%2Ffile2.rpgsave: the player's saves: an installer must never "
        "replace them; leave it out of the patch",
        "error @/www/Save: the player's saves: an installer must never replace them; leave it "
        "out of the patch"},
       {"error @/www/%73ave%2Ffile2.rpgsave: the player's saves: an installer must never "
        "replace them; leave it out of the patch",
        "error @/www/Save: the player's saves: an installer must never replace them; leave it "
        "out of the patch"}},
  };
  // Each case gets its own temporary folder, so files from one case never show up in the next.
  for (const Case& c : cases) {
    const harness::TempFolder folder;
    const fs::path patch = folder.path() / "patch";
    // The files are added one at a time into the same patch folder, each holding "x".
    for (const std::string& file : c.files) harness::makeTree(patch, {{file, "x"}});
    // In the "%73ave%2F" case, the installed path decodes into www/save/, but the folder the file
    // is stored in is www, not www/save. So folderNamed finds no folder, and the file is reported
    // under its own stored name, next to www/Save, which is reported once for the whole folder.
    EXPECT_EQ(c.strict, layoutFindings(patch, false)) << c.what;
    EXPECT_EQ(c.allowed, layoutFindings(patch, true)) << c.what;
  }
}

}  // namespace
}  // namespace installer::packing
