// Build-time packer: turns a patch folder into an assembly source whose table and `.incbin`
// directives put the tree into the executable's read-only data. It reads only names, sizes and
// modification times; the assembler copies the contents. The output is rewritten only when it
// would change, so a build with nothing new assembles and links nothing.
//
//   patch_packer <patch folder> <output .s> <elf|coff>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Node {
  std::string parent;  // tree path of the folder holding it; "" for "patch" itself
  std::string name;
  bool isDir = false;
  fs::path source;
  std::uintmax_t size = 0;
  long long modified = 0;
  std::uint32_t firstChild = 0, childCount = 0;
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

struct Walk {
  std::vector<Node> nodes;
  std::optional<std::string> error;
};

void fail(Walk& walk, const fs::path& path, const std::string& reason) {
  if (!walk.error) walk.error = path.string() + ": " + reason;
}

// Records the folder's files and the folders that lead to one; true if anything was recorded.
bool walkFolder(Walk& walk, const fs::path& folder, const std::string& treePath) {
  std::error_code ec;
  std::vector<fs::path> children;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    children.push_back(it->path());
  }
  if (ec) {
    fail(walk, folder, ec.message());
    return false;
  }
  bool recorded = false;
  for (const fs::path& child : children) {
    std::string name = child.filename().string();
    if (isLeftOut(name)) continue;
    if (fs::is_symlink(child, ec) && fs::is_directory(child, ec)) {
      fail(walk, child, "a symbolic link to a folder cannot be packed");
      continue;
    }
    fs::file_status status = fs::status(child, ec);
    if (fs::is_directory(status)) {
      if (walkFolder(walk, child, treePath + "/" + name)) {
        walk.nodes.push_back({treePath, name, true, child});
        recorded = true;
      }
    } else if (fs::is_regular_file(status)) {
      Node file{treePath, name, false, child};
      file.size = fs::file_size(child, ec);
      file.modified = fs::last_write_time(child, ec).time_since_epoch().count();
      if (ec) fail(walk, child, ec.message());
      walk.nodes.push_back(file);
      recorded = true;
    } else {
      fail(walk, child, ec ? ec.message() : "not a regular file or folder");
    }
  }
  return recorded;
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

std::string assembly(const std::vector<Node>& nodes, bool coff) {
  std::ostringstream s;
  s << "# Patch tree packed by patch_packer; regenerated on every build.\n";
  for (const Node& node : nodes) {
    if (!node.isDir)
      s << "# " << node.size << " " << node.modified << " " << asmString(node.source.string())
        << "\n";
  }
  s << (coff ? "\t.section .rdata$patch_tree,\"dr\"\n"
             : "\t.section .rodata.patch_tree,\"a\",@progbits\n");
  s << "\t.balign 16\n\t.globl patch_tree_base\npatch_tree_base:\n";
  s << "\t.globl patch_tree_entry_count\npatch_tree_entry_count:\n\t.quad " << nodes.size() << "\n";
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
  if (!coff) s << "\t.section .note.GNU-stack,\"\",@progbits\n";
  return s.str();
}

std::string contentsOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool writeIfChanged(const fs::path& path, const std::string& text) {
  if (fs::exists(path) && contentsOf(path) == text) return true;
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || (std::string(argv[3]) != "elf" && std::string(argv[3]) != "coff")) {
    std::fprintf(stderr, "usage: patch_packer <patch folder> <output .s> <elf|coff>\n");
    return 2;
  }
  const fs::path patch = argv[1];
  if (!fs::is_directory(patch)) {
    std::fprintf(stderr, "patch_packer: %s: not a folder\n", patch.string().c_str());
    return 1;
  }
  Walk walk;
  walkFolder(walk, patch, "patch");
  if (walk.error) {
    std::fprintf(stderr, "patch_packer: %s\n", walk.error->c_str());
    return 1;
  }
  walk.nodes.push_back({"", "patch", true, patch});
  orderAndLink(walk.nodes);
  if (!writeIfChanged(argv[2], assembly(walk.nodes, std::string(argv[3]) == "coff"))) {
    std::fprintf(stderr, "patch_packer: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
