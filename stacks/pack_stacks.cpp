// pack_stacks: packs a Windows executable's stacks, after the link: replaces its debug
// information and symbol table, which the installer's error stacks are resolved from, by the
// .stacks section, a compressed fraction of their size (stacks_payload.h). The file is rewritten
// through a temporary file beside it.
//   pack_stacks <executable.exe>

#include <string>
#include <vector>

#include "common/platform/platform.h"
#include "stacks/linked_executable.h"
#include "stacks/stacks_payload.h"

namespace installer::stacks {
namespace {

Result<std::vector<unsigned char>> contentsOf(const std::string& path) {
  auto file = platform::openForReading(path, path);
  if (!file) return std::unexpected(file.error());
  std::vector<unsigned char> contents(file->size);
  auto read = platform::readAt(*file, 0, contents, path);
  platform::closeInput(*file);
  if (!read) return std::unexpected(read.error());
  return contents;
}

// Through a temporary file that takes over the executable's permissions, so that a failed
// write leaves the linked file as it was.
Result<> writeOver(const std::string& path, std::span<const unsigned char> contents) {
  auto attributes = platform::writableAttributes(path);
  if (!attributes) return std::unexpected(attributes.error());
  const std::string temporary = path + ".packing";
  platform::removeFile(temporary);
  auto file = platform::createNewFile(temporary, *attributes, temporary);
  if (!file) return std::unexpected(file.error().error);
  Result<> written = platform::writeFile(*file, contents, temporary);
  Result<> closed = platform::closeFile(*file, temporary);
  if (written && closed) {
    auto renamed = platform::renameOver(temporary, path);
    if (renamed) return {};
    written = std::unexpected(renamed.error().error);
  }
  platform::removeFile(temporary);
  return written ? closed : written;
}

Result<> packStacks(const std::string& path) {
  auto contents = contentsOf(path);
  if (!contents) return std::unexpected(contents.error());
  auto executable = readLinked(*contents);
  if (!executable) return fail(path + ": " + executable.error().message());
  auto stacks = stacksSection(*executable);
  if (!stacks) return fail(path + ": " + stacks.error().message());
  return writeOver(path, withStacks(*contents, *executable, *stacks));
}

}  // namespace
}  // namespace installer::stacks

int main(int argc, char** argv) {
  using namespace installer;
  if (argc != 2) {
    platform::writeStderr("usage: pack_stacks <executable.exe>\n");
    return 2;
  }
  if (auto packed = stacks::packStacks(argv[1]); !packed) {
    platform::writeStderr("pack_stacks: " + packed.error().message() + "\n");
    return 1;
  }
  return 0;
}
