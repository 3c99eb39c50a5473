#include "pack/inputs.h"

#include <algorithm>
#include <string>

#include "common/platform/platform.h"
#include "pack/output_platform.h"
#include "pack/path_text.h"
#include "pack/stub/stub_image.h"
#include "pack/stub/stub_resources.h"

namespace installer::packing {
namespace {

Result<> checkPatch(const fs::path& patch) {
  std::error_code ec;
  const fs::file_status status = fs::status(patch, ec);
  if (!fs::exists(status))
    return fail(shownPath(patch) + ": " + (ec ? ec.message() : std::string("no such folder")));
  if (!fs::is_directory(status)) return fail(shownPath(patch) + ": not a folder");
  return {};
}

// What a folder dropped on the tool makes: "<folder name>.exe" beside the folder (from a Linux
// stub "<folder name>-installer", as that name is the folder's own), by its full path, as the
// working folder of a drop is no folder the team chose.
Result<fs::path> installerBeside(const fs::path& patch, StubKind kind) {
  std::error_code ec;
  fs::path folder = fs::absolute(patch, ec).lexically_normal();
  if (folder.filename().empty()) folder = folder.parent_path();  // it ended in a separator
  if (ec || folder.filename().empty()) {
    return fail(shownPath(patch) +
                ": has no name to give the installer; give the output installer "
                "too: pack_installer <patch folder> <output installer>");
  }
  fs::path name = folder.filename();
  name += kind == StubKind::Windows ? ".exe" : "-installer";
  return folder.parent_path() / name;
}

// The output must name a file in a folder that is there: anything else would fail only once
// everything was packed.
Result<> checkOutput(const fs::path& output, const fs::path& patch) {
  std::error_code ec;
  const bool isFolder = fs::is_directory(output, ec);
  const fs::path name = output.filename();
  if (isFolder || name.empty() || name == "." || name == "..") {
    return fail(shownPath(output) + (isFolder ? ": is a folder" : ": names a folder") +
                "; give the installer's file name, for example " +
                shownPath(output / "MyPatch.exe"));
  }
  // The installer must not land in the folder it is made from: a later run would pack it.
  const fs::path inside = fs::weakly_canonical(fs::absolute(output), ec);
  const fs::path root = fs::weakly_canonical(fs::absolute(patch), ec);
  auto mismatch = std::mismatch(root.begin(), root.end(), inside.begin(), inside.end());
  if (mismatch.first == root.end() ||
      (std::next(mismatch.first) == root.end() && mismatch.first->empty())) {
    return fail(shownPath(output) + ": lies inside the patch folder " + shownPath(patch) +
                ", which would then carry it; write it elsewhere");
  }
  const fs::path folder = output.has_parent_path() ? output.parent_path() : fs::path(".");
  if (!fs::is_directory(folder, ec)) {
    return fail(shownPath(output) + ": there is no folder " + shownPath(folder) +
                " to write it in; make the folder first, or write the installer elsewhere");
  }
  return {};
}

// The stub in the kit's folder, beside this program.
Result<fs::path> defaultStub() {
  const fs::path folder = ownFile().parent_path();
  for (const char* name : {"installer_stub.exe", "installer_stub"}) {
    std::error_code ec;
    if (fs::exists(folder / name, ec)) return folder / name;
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
    std::error_code ec;
    if (fs::equivalent(output, k.file, ec)) {
      return fail(shownPath(output) + ": is " + k.what +
                  ", which every installer is made with; name the installer otherwise, for "
                  "example MyPatch.exe");
    }
  }
  return {};
}

// The output's name against the stub's platform: a refusal fails, a warning is shown.
Result<> checkOutputName(StubKind kind, const fs::path& output, const fs::path& stub) {
  auto problem = outputNameProblem(kind, output, stub);
  if (!problem) return {};
  if (problem->refused) return fail(problem->text);
  platform::writeStderr("pack_installer: warning: " + problem->text + "\n");
  return {};
}

}  // namespace

// This program's own file, its links followed, so that its folder is the kit's.
fs::path ownFile() {
  const fs::path own = pathOf(platform::executableFile());
  std::error_code ec;
  const fs::path target = fs::read_symlink(own, ec);
  return ec ? own : target;
}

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
  if (auto checked = checkOutputName(kind, inputs.output, inputs.stubPath); !checked)
    return std::unexpected(checked.error());
  auto bytes = stubFor(std::move(*stub), inputs.stubPath, options.identity, inputs.output);
  if (!bytes) return std::unexpected(bytes.error());
  inputs.stub = std::move(*bytes);
  return inputs;
}

}  // namespace installer::packing
