// Build-time packer: turns a patch folder into an assembly source whose table and `.incbin`
// directives put the tree into the executable's read-only data, with the checksum that the
// installer verifies before it writes anything. It checks every entry for names that would not
// install as meant on a player's machine and names them all. The output is rewritten only when it
// would change, so a build with nothing new assembles and links nothing; it also remembers each
// file's hash under its size and modification time, so that only new or touched files are read.
//
//   patch_packer [--allow-unsafe-names] <patch folder> <output .s> <elf|coff>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "names.h"
#include "percent.h"
#include "quote.h"
#include "tree/digest.h"
#include "tree/windows_names.h"
#include "utf8.h"

namespace fs = std::filesystem;

namespace {

struct Node {
  std::string parent;  // tree path of the folder holding it; "" for "patch" itself
  std::string name;
  bool isDir = false;
  fs::path source;
  std::uintmax_t size = 0;
  long long modified = 0;
  std::uint64_t hash = 0;
  std::uint32_t firstChild = 0, childCount = 0;
};

// Unsafe: fine for this machine but wrong on a player's (an error unless unsafe names are
// allowed). Fatal: cannot be packed at all. Notice: worth knowing, never an error.
enum class Severity { Unsafe, Fatal, Notice };

struct Finding {
  fs::path path;
  std::string reason;
  Severity severity;
};

struct Walk {
  std::vector<Node> nodes;
  std::vector<Finding> findings;
  void report(const fs::path& path, std::string reason, Severity severity) {
    findings.push_back({path, std::move(reason), severity});
  }
};

// Litter that file managers leave in folders; it never belongs to a patch.
bool isLeftOut(const std::string& name) {
  if (name.starts_with('.')) return true;
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower == "thumbs.db" || lower == "desktop.ini";
}

// Printable ASCII stands as it is; every other byte, and the quote, backslash and '?', becomes a
// three-digit octal escape, which GNU as and C++ read alike.
std::string asmString(std::string_view bytes) {
  std::string out = "\"";
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '?') {
      out += static_cast<char>(c);
    } else {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\%03o", c);
      out += escape;
    }
  }
  return out + "\"";
}

// The relative directory a tree folder installs to, as the installer forms it.
std::string relDirOf(const std::string& treePath) {
  return treePath == "patch" ? "./" : treePath.substr(std::string("patch/").size());
}

// Everything that would go wrong with one stored name on a player's machine.
void checkName(Walk& walk, const fs::path& path, const std::string& name, bool isDir,
               const std::string& treePath) {
  if (!installer::isUtf8(name)) {
    walk.report(path, "the name is not valid UTF-8", Severity::Unsafe);
    return;
  }
  if (isDir || !name.starts_with('%')) {
    if (auto problem = installer::windowsNameProblem(name))
      walk.report(path, *problem, Severity::Unsafe);
    return;
  }
  // The Windows reading of a decoded name splits it at more places than the POSIX one, and so
  // finds every way out of the game folder that either would take.
  auto installed = installer::installedName(name, relDirOf(treePath), installer::kCheckedPathStyle);
  if (!installed) {
    walk.report(path, installed.error().message(), Severity::Unsafe);
    return;
  }
  if (!installer::isUtf8(*installed)) {
    walk.report(path,
                "its installed name " + installer::quoteText(*installed) + " is not valid UTF-8",
                Severity::Unsafe);
    return;
  }
  std::string elements = installer::normalisePath(*installed, installer::kCheckedPathStyle);
  for (size_t start = 0; start <= elements.size();) {
    size_t end = std::min(elements.find('/', start), elements.size());
    const std::string element = elements.substr(start, end - start);
    if (auto problem = element == ".." ? std::nullopt : installer::windowsNameProblem(element)) {
      walk.report(path, *problem, Severity::Unsafe);
      return;
    }
    start = end + 1;
  }
}

// Records the folder's files and the folders that lead to one; true if anything was recorded.
bool walkFolder(Walk& walk, const fs::path& folder, const std::string& treePath) {
  std::error_code ec;
  std::vector<fs::path> children;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    children.push_back(it->path());
  }
  if (ec) {
    walk.report(folder, ec.message(), Severity::Fatal);
    return false;
  }
  std::sort(children.begin(), children.end());
  bool recorded = false;
  for (const fs::path& child : children) {
    std::string name = child.filename().string();
    if (isLeftOut(name)) continue;
    const bool link = fs::is_symlink(fs::symlink_status(child, ec));
    fs::file_status status = fs::status(child, ec);
    if (link) {
      if (fs::is_directory(status)) {
        walk.report(child, "a symbolic link to a folder cannot be packed", Severity::Fatal);
        continue;
      }
      if (fs::is_regular_file(status)) {
        walk.report(child, "a symbolic link: the file it points to is packed in its place",
                    Severity::Unsafe);
      } else if (!fs::exists(status)) {
        walk.report(child, "a symbolic link to nothing", Severity::Fatal);
        continue;
      }
    }
    if (fs::is_directory(status)) {
      checkName(walk, child, name, true, treePath);
      const size_t findingsBefore = walk.findings.size();
      if (walkFolder(walk, child, treePath + "/" + name)) {
        walk.nodes.push_back({treePath, name, true, child});
        recorded = true;
      } else {
        // One notice for the topmost folder without files, none for the empty ones inside it.
        auto inside = walk.findings.begin() + static_cast<std::ptrdiff_t>(findingsBefore);
        walk.findings.erase(
            std::remove_if(inside, walk.findings.end(),
                           [](const Finding& f) { return f.severity == Severity::Notice; }),
            walk.findings.end());
        walk.report(child, "a folder with no file in it installs nothing", Severity::Notice);
      }
    } else if (fs::is_regular_file(status)) {
      checkName(walk, child, name, false, treePath);
      Node file{treePath, name, false, child};
      file.size = fs::file_size(child, ec);
      if (!ec) file.modified = fs::last_write_time(child, ec).time_since_epoch().count();
      if (ec) walk.report(child, ec.message(), Severity::Fatal);
      walk.nodes.push_back(file);
      recorded = true;
    } else {
      walk.report(child, ec ? ec.message() : "not a regular file or folder", Severity::Fatal);
    }
  }
  return recorded;
}

// A path that an installed file, or a folder on its way, takes on the disk.
struct Claim {
  std::string path;
  bool isDir;
  fs::path source;
};

// Why the file that installs as `path` cannot have `mine`, which `theirs` already took.
std::string clash(const std::string& path, const Claim& mine, const Claim& theirs) {
  using installer::quoteText;
  const std::string installs = "installs as " + quoteText(path) + ", ";
  const std::string source = quoteText(theirs.source.string());
  if (theirs.path != mine.path) {
    return installs + "which Windows takes for " + quoteText(theirs.path) + " from " + source;
  }
  if (mine.isDir) {
    return installs + "which needs " + quoteText(mine.path) + " as a folder, but " + source +
           " installs as that file";
  }
  if (theirs.isDir) return installs + "which " + source + " needs as a folder";
  return installs + "as does " + source;
}

// Files whose installed paths Windows takes for one path, or for a folder another file needs.
void checkClashes(Walk& walk) {
  std::map<std::string, Claim> claims;  // by case-folded installed path
  for (const Node& node : walk.nodes) {
    if (node.isDir) continue;
    auto name =
        installer::installedName(node.name, relDirOf(node.parent), installer::kCheckedPathStyle);
    if (!name) continue;  // reported with the name
    const std::string path =
        installer::joinPath(relDirOf(node.parent), *name, installer::kCheckedPathStyle);
    for (size_t end = path.find('/');; end = path.find('/', end + 1)) {
      const bool isDir = end != std::string::npos;
      Claim mine{path.substr(0, isDir ? end : path.size()), isDir, node.source};
      auto [it, inserted] = claims.try_emplace(installer::caseFolded(mine.path), mine);
      const Claim& theirs = it->second;
      if (!inserted && !(isDir && theirs.isDir && theirs.path == mine.path)) {
        walk.report(node.source, clash(path, mine, theirs), Severity::Unsafe);
        break;
      }
      if (!isDir) break;
    }
  }
}

// Children of each folder stand together, in byte order; "patch" comes first.
void orderAndLink(std::vector<Node>& nodes) {
  std::sort(nodes.begin(), nodes.end(), [](const Node& a, const Node& b) {
    return a.parent != b.parent ? a.parent < b.parent : a.name < b.name;
  });
  for (Node& node : nodes) {
    if (!node.isDir) continue;
    std::string path = node.parent.empty() ? node.name : node.parent + "/" + node.name;
    auto first = std::partition_point(nodes.begin(), nodes.end(),
                                      [&](const Node& n) { return n.parent < path; });
    auto last =
        std::partition_point(first, nodes.end(), [&](const Node& n) { return n.parent == path; });
    node.firstChild = static_cast<std::uint32_t>(first - nodes.begin());
    node.childCount = static_cast<std::uint32_t>(last - first);
  }
}

// A file's line in the output's header: what the next run compares to decide whether the file
// changed, and the hash it may then reuse.
std::string fileLine(const Node& node) {
  char hash[20];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(node.hash));
  return "# " + std::to_string(node.size) + " " + std::to_string(node.modified) + " " + hash + " " +
         asmString(node.source.string());
}

// The file hashes recorded in an earlier output, by the rest of their header line.
std::map<std::string, std::uint64_t> knownHashes(const std::string& earlierOutput) {
  std::map<std::string, std::uint64_t> known;
  std::istringstream lines(earlierOutput);
  for (std::string line; std::getline(lines, line) && line.starts_with("# ");) {
    std::istringstream fields(line.substr(2));
    std::string size, modified, hash, source;
    fields >> size >> modified >> hash;
    std::getline(fields >> std::ws, source);
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(hash.data(), hash.data() + hash.size(), value, 16);
    if (hash.size() != 16 || error != std::errc() || end != hash.data() + hash.size()) continue;
    known[size + " " + modified + " " + source] = value;
  }
  return known;
}

std::optional<std::uint64_t> hashOfFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  XXH3_state_t state;
  XXH3_INITSTATE(&state);
  XXH3_64bits_reset(&state);
  std::vector<char> buffer(1 << 20);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    XXH3_64bits_update(&state, buffer.data(), static_cast<size_t>(in.gcount()));
  }
  if (!in.eof()) return std::nullopt;
  return XXH3_64bits_digest(&state);
}

void hashFiles(Walk& walk, const std::string& earlierOutput) {
  const auto known = knownHashes(earlierOutput);
  for (Node& node : walk.nodes) {
    if (node.isDir) continue;
    auto key = std::to_string(node.size) + " " + std::to_string(node.modified) + " " +
               asmString(node.source.string());
    if (auto it = known.find(key); it != known.end()) {
      node.hash = it->second;
    } else if (auto hash = hashOfFile(node.source)) {
      node.hash = *hash;
    } else {
      walk.report(node.source, "cannot be read", Severity::Fatal);
    }
  }
}

std::uint64_t checksumOf(const std::vector<Node>& nodes) {
  installer::TreeDigest digest(nodes.size());
  for (const Node& n : nodes)
    digest.addEntry(n.name, n.isDir, n.firstChild, n.childCount, n.isDir ? 0 : n.size, n.hash);
  return digest.value();
}

std::string assembly(const std::vector<Node>& nodes, bool coff) {
  std::ostringstream s;
  s << "# Patch tree packed by patch_packer; regenerated on every build.\n";
  for (const Node& node : nodes) {
    if (!node.isDir) s << fileLine(node) << "\n";
  }
  s << (coff ? "\t.section .rdata$patch_tree,\"dr\"\n"
             : "\t.section .rodata.patch_tree,\"a\",@progbits\n");
  s << "\t.balign 16\n\t.globl patch_tree_base\npatch_tree_base:\n";
  s << "\t.globl patch_tree_entry_count\npatch_tree_entry_count:\n\t.quad " << nodes.size() << "\n";
  s << "\t.globl patch_tree_size\npatch_tree_size:\n\t.quad .Lpayload_end - patch_tree_base\n";
  s << "\t.globl patch_tree_checksum\npatch_tree_checksum:\n\t.quad " << checksumOf(nodes) << "\n";
  s << "\t.globl patch_tree_entries\npatch_tree_entries:\n";
  for (size_t i = 0; i < nodes.size(); ++i) {
    const Node& n = nodes[i];
    s << "\t.quad .Lname" << i << " - patch_tree_base, " << n.name.size() << ", ";
    if (n.isDir) {
      s << "0, 0\n\t.long 1, " << n.firstChild << ", " << n.childCount << ", 0\n";
    } else {
      s << ".Ldata" << i << " - patch_tree_base, .Lend" << i << " - .Ldata" << i
        << "\n\t.long 0, 0, 0, 0\n";
    }
  }
  for (size_t i = 0; i < nodes.size(); ++i)
    s << ".Lname" << i << ":\n\t.ascii " << asmString(nodes[i].name) << "\n";
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i].isDir) continue;
    s << "\t.balign 16\n.Ldata" << i << ":\n\t.incbin "
      << asmString(fs::absolute(nodes[i].source).string()) << "\n.Lend" << i << ":\n";
  }
  s << ".Lpayload_end:\n";
  if (!coff) s << "\t.section .note.GNU-stack,\"\",@progbits\n";
  return s.str();
}

std::string contentsOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool writeAtomically(const fs::path& path, const std::string& text) {
  fs::path temporary = path;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) return false;
  }
  std::error_code ec;
  fs::rename(temporary, path, ec);
  return !ec;
}

bool stopsTheBuild(const Finding& finding, bool allowUnsafe) {
  return finding.severity == Severity::Fatal ||
         (finding.severity == Severity::Unsafe && !allowUnsafe);
}

bool anyStopsTheBuild(const std::vector<Finding>& findings, bool allowUnsafe) {
  return std::any_of(findings.begin(), findings.end(),
                     [&](const Finding& f) { return stopsTheBuild(f, allowUnsafe); });
}

// All findings at once, in path order, and how to build anyway where that is possible.
void printFindings(std::vector<Finding>& findings, bool allowUnsafe) {
  std::stable_sort(findings.begin(), findings.end(),
                   [](const Finding& a, const Finding& b) { return a.path < b.path; });
  std::set<fs::path> unsafeEntries;
  for (const Finding& f : findings) {
    const bool error = stopsTheBuild(f, allowUnsafe);
    if (error && f.severity == Severity::Unsafe) unsafeEntries.insert(f.path);
    std::fprintf(stderr, "patch_packer: %s: %s: %s\n", error ? "error" : "warning",
                 installer::quoteText(f.path.string()).c_str(), f.reason.c_str());
  }
  if (!unsafeEntries.empty()) {
    std::fprintf(stderr,
                 "patch_packer: %zu %s would not install as meant on a player's machine; to "
                 "build anyway, pass --allow-unsafe-names (ALLOW_UNSAFE_NAMES of "
                 "add_patch_installer, -DINSTALLER_ALLOW_UNSAFE_NAMES=ON for the installer)\n",
                 unsafeEntries.size(), unsafeEntries.size() == 1 ? "entry" : "entries");
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const bool allowUnsafe = !args.empty() && args[0] == "--allow-unsafe-names";
  if (allowUnsafe) args.erase(args.begin());
  if (args.size() != 3 || (args[2] != "elf" && args[2] != "coff")) {
    std::fprintf(stderr,
                 "usage: patch_packer [--allow-unsafe-names] <patch folder> <output .s> "
                 "<elf|coff>\n");
    return 2;
  }
  // Letter case is compared as Windows does, for every script, where the machine can.
  std::setlocale(LC_CTYPE, "C.UTF-8");
  const fs::path patch = args[0], output = args[1];
  if (!fs::is_directory(patch)) {
    std::fprintf(stderr, "patch_packer: %s: not a folder\n", patch.string().c_str());
    return 1;
  }
  Walk walk;
  if (!walkFolder(walk, patch, "patch")) {
    walk.report(patch, "a folder with no file in it installs nothing", Severity::Notice);
  }
  walk.nodes.push_back({"", "patch", true, patch});
  orderAndLink(walk.nodes);
  checkClashes(walk);
  const std::string earlier = fs::exists(output) ? contentsOf(output) : std::string();
  if (!anyStopsTheBuild(walk.findings, allowUnsafe)) hashFiles(walk, earlier);
  if (anyStopsTheBuild(walk.findings, allowUnsafe)) {
    printFindings(walk.findings, allowUnsafe);
    return 1;
  }
  const std::string text = assembly(walk.nodes, args[2] == "coff");
  // Warnings are shown when the tree is packed anew, as a compiler's are when it compiles.
  if (text == earlier) return 0;
  printFindings(walk.findings, allowUnsafe);
  if (!writeAtomically(output, text)) {
    std::fprintf(stderr, "patch_packer: cannot write %s\n", output.string().c_str());
    return 1;
  }
  return 0;
}
