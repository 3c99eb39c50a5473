/*
 * Checks outputNameProblem against a table of stub kinds and output names. A Windows name lacking
 * a ".exe" ending, in any letter case, draws a warning that suggests the name with ".exe"
 * appended, while a Linux stub given a ".exe" name is refused. Every other row passes. Each row
 * first compares whether a problem exists, then its refused flag and its text.
 */
#include "pack/output_platform.h"

#include <gtest/gtest.h>

namespace installer::packing {
namespace {

TEST(OutputPlatform, RefusesAnExeOfLinuxAndWarnsOfAWindowsInstallerWithoutOne) {
  // The message names the stub as passed, which is the "stub" given as the third argument in the
  // loop below.
  const std::string linuxExe =
      "MyPatch.exe: ends in .exe, but the stub stub makes a Linux installer; for Windows "
      "players give --stub installer_stub.exe, for Linux ones a name without .exe";
  struct Row {
    StubKind kind;
    const char* output;
    std::optional<NameProblem> problem;
  } rows[] = {
      {StubKind::Windows, "MyPatch.exe", std::nullopt},
      {StubKind::Windows, "out/MyPatch.EXE", std::nullopt},
      {StubKind::Windows, "MyPatch",
       NameProblem{false,
                   "MyPatch: does not end in .exe, so players could not start it by "
                   "double-clicking; name it MyPatch.exe"}},
      {StubKind::Windows, "MyPatch.exe.txt",
       NameProblem{false,
                   "MyPatch.exe.txt: does not end in .exe, so players could not start it by "
                   "double-clicking; name it MyPatch.exe.txt.exe"}},
      {StubKind::Linux, "MyPatch", std::nullopt},
      {StubKind::Linux, "MyPatch.run", std::nullopt},
      {StubKind::Linux, "MyPatch.exe", NameProblem{true, linuxExe}},
  };
  for (const Row& row : rows) {
    const std::optional<NameProblem> problem = outputNameProblem(row.kind, row.output, "stub");
    EXPECT_EQ(row.problem.has_value(), problem.has_value()) << row.output;
    // When either side has no problem, the has_value check above has already reported any
    // mismatch, so the fields are compared only when both exist.
    if (!row.problem || !problem) continue;
    EXPECT_EQ(row.problem->refused, problem->refused) << row.output;
    EXPECT_EQ(row.problem->text, problem->text) << row.output;
  }
}

}  // namespace
}  // namespace installer::packing
