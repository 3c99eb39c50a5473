/*
 * Sorts the findings by path, writes each to stderr as an error or a warning, and returns whether
 * any stops the build.
 */
#include "pack/findings_report.h"

#include <algorithm>
#include <set>
#include <string>

#include "common/platform/platform.h"
#include "pack/path_text.h"

namespace installer::packing {
namespace {

// Fatal findings always stop the build; Unsafe ones stop it unless allowUnsafe; any other severity
// only warns.
bool stopsTheBuild(const Finding& finding, bool allowUnsafe) {
  return finding.severity == Severity::Fatal ||
         (finding.severity == Severity::Unsafe && !allowUnsafe);
}

}  // namespace

bool printFindings(std::vector<Finding>& findings, bool allowUnsafe) {
  // Stable, so findings about one path keep the order they were found in; the caller's vector is
  // sorted in place.
  std::stable_sort(findings.begin(), findings.end(),
                   [](const Finding& a, const Finding& b) { return a.path < b.path; });
  // A set counts each path once, so two unsafe findings about one entry add one to the closing
  // count.
  std::set<fs::path> unsafeEntries;
  bool stops = false;
  for (const Finding& f : findings) {
    const bool error = stopsTheBuild(f, allowUnsafe);
    stops = stops || error;
    if (error && f.severity == Severity::Unsafe) unsafeEntries.insert(f.path);
    platform::writeStderr(std::string("pack_installer: ") + (error ? "error" : "warning") + ": " +
                          shownPath(f.path) + ": " + f.reason + "\n");
  }
  if (!unsafeEntries.empty()) {
    platform::writeStderr("pack_installer: " + std::to_string(unsafeEntries.size()) +
                          (unsafeEntries.size() == 1 ? " entry" : " entries") +
                          " would not install as meant on a player's machine; to build anyway, "
                          "pass --allow-unsafe-names\n");
  }
  return stops;
}

}  // namespace installer::packing
