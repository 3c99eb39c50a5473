#include "pack/inputs.h"

#include <string>

#include "common/payload/tree.h"
#include "common/platform/platform.h"
#include "pack/output_platform.h"
#include "pack/path_text.h"
#include "pack/source_file.h"
#include "pack/stub/stub_image.h"
#include "pack/stub/stub_resources.h"
#include "pack/windows_names.h"

namespace installer::packing {
namespace {

Result<> checkPatch(const fs::path& patch) {
  const platform::PathStatus status = platform::pathStatus(utf8(patch));
  if (status.kind == platform::EntryKind::Folder) return {};
  return fail(shownPath(patch) + ": " + (status.reason.empty() ? "not a folder" : status.reason));
}

// What a folder dropped on the tool makes: "<folder name>.exe" beside the folder (from a Linux
// stub "<folder name>-installer", as that name is the folder's own), by its full path, as the
// working folder of a drop is no folder the team chose.
Result<fs::path> installerBeside(const fs::path& patch, StubKind kind) {
  auto absolute = platform::absolutePath(utf8(patch));
  fs::path folder = absolute ? pathOf(*absolute).lexically_normal() : fs::path();
  if (folder.filename().empty()) folder = folder.parent_path();  // it ended in a separator
  if (folder.filename().empty()) {
    return fail(shownPath(patch) +
                ": has no name to give the installer; give the output installer "
                "too: pack_installer <patch folder> <output installer>");
  }
  fs::path name = folder.filename();
  name += kind == StubKind::Windows ? ".exe" : "-installer";
  return folder.parent_path() / name;
}

// Whether the file `output` would lie inside the folder `folder`, however either is named: one of
// the folders it would go in is that folder.
bool liesInside(const fs::path& output, const fs::path& folder) {
  auto absolute = platform::absolutePath(utf8(output));
  if (!absolute) return false;
  for (fs::path at = pathOf(*absolute); at.has_relative_path();) {
    at = at.parent_path();
    if (platform::sameFile(utf8(at), utf8(folder))) return true;
  }
  return false;
}

// The output must name a file in a folder that is there: anything else would fail only once
// everything was packed.
Result<> checkOutput(const fs::path& output, const fs::path& patch) {
  const bool isFolder = platform::pathKind(utf8(output)) == platform::PathKind::Directory;
  const fs::path name = output.filename();
  if (isFolder || name.empty() || name == "." || name == "..") {
    return fail(shownPath(output) + (isFolder ? ": is a folder" : ": names a folder") +
                "; give the installer's file name, for example " +
                shownPath(output / "MyPatch.exe"));
  }
  // Windows takes a name it cannot create for another: "a:b.exe" for a stream of the file "a".
  if (auto problem =
          platform::kPathStyle.hasDrives ? windowsNameProblem(utf8(name)) : std::nullopt) {
    return fail(shownPath(output) + ": " + *problem +
                "; name the installer otherwise, for example MyPatch.exe");
  }
  // The installer must not land in the folder it is made from: a later run would pack it.
  if (liesInside(output, patch)) {
    return fail(shownPath(output) + ": lies inside the patch folder " + shownPath(patch) +
                ", which would then carry it; write it elsewhere");
  }
  const fs::path folder = output.has_parent_path() ? output.parent_path() : fs::path(".");
  if (platform::pathKind(utf8(folder)) != platform::PathKind::Directory) {
    return fail(shownPath(output) + ": there is no folder " + shownPath(folder) +
                " to write it in; make the folder first, or write the installer elsewhere");
  }
  return {};
}

// The stub in the kit's folder, beside this program.
Result<fs::path> defaultStub() {
  const fs::path folder = ownFile().parent_path();
  for (const char* name : {"installer_stub.exe", "installer_stub"}) {
    if (platform::pathKind(utf8(folder / name)) != platform::PathKind::Missing)
      return folder / name;
  }
  return fail("no installer_stub.exe beside pack_installer in " + shownPath(folder) +
              ": put the kit's installer_stub.exe there, or give a stub with --stub <file>");
}

// Writing over a stub (the one given, or the kit's beside this program) or over this program
// would spoil every later pack.
Result<> checkNotTheKit(const fs::path& output, const fs::path& stub) {
  struct Kept {
    fs::path file;
    const char* what;
  };
  const auto kitStub = defaultStub();
  const Kept kept[] = {{stub, "the installer stub"},
                       {kitStub ? *kitStub : stub, "the installer stub"},
                       {ownFile(), "pack_installer itself"}};
  for (const Kept& k : kept) {
    if (platform::sameFile(utf8(output), utf8(k.file))) {
      return fail(shownPath(output) + ": is " + k.what +
                  ", which every installer is made with; name the installer otherwise, for "
                  "example MyPatch.exe");
    }
  }
  return {};
}

// A file in the output's place is replaced only when it is an installer the tool made: any other
// (the game's own Game.exe, an icon dropped beside the folder) is the team's, and stays.
Result<> checkReplaceable(const fs::path& output) {
  const platform::PathStatus status = platform::pathStatus(utf8(output));
  if (status.kind == platform::EntryKind::Missing) return {};
  if (status.kind == platform::EntryKind::Unreadable) return fileError(output, status.reason);
  if (status.kind == platform::EntryKind::File) {
    auto installer = isInstaller(output);
    if (!installer) return std::unexpected(installer.error());
    if (*installer) return {};
  }
  return fail(shownPath(output) +
              ": is there, and is no installer that pack_installer made, so it is not replaced; "
              "name the installer otherwise, for example MyPatch.exe");
}

// The output's name against the stub's platform: a refusal fails, a warning is shown.
Result<> checkOutputName(StubKind kind, const fs::path& output, const fs::path& stub) {
  auto problem = outputNameProblem(kind, output, stub);
  if (!problem) return {};
  if (problem->refused) return fail(problem->text);
  platform::writeStderr("pack_installer: warning: " + problem->text + "\n");
  return {};
}

// The team's copy of the game is a game folder as the installer knows one: Game.exe beside www.
Result<> checkGameFolder(const fs::path& game) {
  if (platform::pathKind(utf8(game)) != platform::PathKind::Directory)
    return fileError(game, "not a folder");
  if (platform::pathKind(utf8(game / "Game.exe")) == platform::PathKind::Missing ||
      platform::pathKind(utf8(game / "www")) != platform::PathKind::Directory) {
    return fileError(game,
                     "holds no Game.exe beside a www folder, so it is no copy of the game; give "
                     "--game the folder of your copy that holds Game.exe");
  }
  return {};
}

Result<std::uint64_t> hashOfPatchFile(const Walk& walk, const Node& node) {
  auto file = SourceFile::open(walk, node);
  if (!file) return std::unexpected(file.error());
  std::vector<unsigned char> buffer(kPieceSize);
  do {
    if (auto read = file->read(buffer); !read) return std::unexpected(read.error());
  } while (file->left() > 0);
  return file->hash();
}

}  // namespace

fs::path ownFile() { return pathOf(platform::executableFile()); }

Result<Inputs> checkedInputs(const Options& options) {
  Inputs inputs;
  if (auto checked = checkNoneEmpty(options); !checked) return std::unexpected(checked.error());
  if (auto checked = checkPatch(options.patch); !checked) return std::unexpected(checked.error());
  auto stubPath = options.stub ? Result<fs::path>(*options.stub) : defaultStub();
  if (!stubPath) return std::unexpected(stubPath.error());
  inputs.stubPath = *stubPath;
  auto stub = readStub(inputs.stubPath);
  if (!stub) return std::unexpected(stub.error());
  const StubKind kind = stub->kind;
  auto output =
      options.output ? Result<fs::path>(*options.output) : installerBeside(options.patch, kind);
  if (!output) return std::unexpected(output.error());
  inputs.output = *output;
  if (auto checked = checkOutput(inputs.output, options.patch); !checked)
    return std::unexpected(checked.error());
  if (auto checked = checkNotTheKit(inputs.output, inputs.stubPath); !checked)
    return std::unexpected(checked.error());
  // With --undo the name is also the restore installer's.
  if (auto restore = options.undo ? restoreNameProblem(kind, inputs.output) : std::nullopt)
    return fail(*restore);
  if (auto checked = checkReplaceable(inputs.output); !checked)
    return std::unexpected(checked.error());
  if (auto checked = checkOutputName(kind, inputs.output, inputs.stubPath); !checked)
    return std::unexpected(checked.error());
  if (options.game) {
    if (auto checked = checkGameFolder(*options.game); !checked)
      return std::unexpected(checked.error());
  }
  auto prepared =
      stubFor(std::move(*stub), inputs.stubPath, options.identity, inputs.output, options.undo);
  if (!prepared) return std::unexpected(prepared.error());
  inputs.stub = std::move(prepared->image);
  inputs.restoreResources = std::move(prepared->restore);
  return inputs;
}

// The first replaced file that differs from the patch's tells that the copy is of the game as
// players have it; most patches change the first, so that little is read twice.
Result<> checkGameRecord(const Walk& walk, const fs::path& game,
                         const std::vector<Original>& originals) {
  bool replaces = false;
  for (std::size_t i = 0; i < originals.size(); ++i) {
    if (originals[i].kind != kOriginalHash) continue;
    replaces = true;
    auto hash = hashOfPatchFile(walk, walk.nodes[i]);
    if (!hash) return std::unexpected(hash.error());
    if (*hash != originals[i].hash) return {};
  }
  if (!replaces) {
    return fileError(game,
                     "holds none of the files the patch replaces: give --game the copy of the "
                     "game the patch is made for, or leave --game out for a patch that only adds "
                     "files");
  }
  return fileError(game,
                   "already holds the patch's files: give --game a copy of the game as players "
                   "have it, without the patch");
}

}  // namespace installer::packing
