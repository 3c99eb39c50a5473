/*
 * Turns the items of a drop into options. A folder followed by an installer or a missing name
 * passes through as typed. Otherwise the one folder becomes the patch, a single .ico becomes the
 * icon where none was given, and every other item is warned about and left out. isFolder and
 * isIcon ask the platform about each path, so both read the file system when called.
 */
#include "pack/dropped_items.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <string>
#include <vector>

#include "common/platform/platform.h"
#include "pack/path_text.h"
#include "pack/stub/stub_image.h"

namespace installer::packing {
namespace {

bool isFolder(const fs::path& item) {
  return platform::pathKind(utf8(item)) == platform::PathKind::Directory;
}

bool isIcon(const fs::path& item) {
  std::string extension = utf8(item.extension());
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // The folder check keeps a folder named like x.ico from being taken for an icon by its extension
  // alone.
  return extension == ".ico" && !isFolder(item);
}

// A folder and the output it is packed into, as a shortcut whose target names both passes them.
bool isFolderAndOutput(const std::vector<fs::path>& items) {
  if (items.size() != 2 || !isFolder(items[0])) return false;
  // A missing second item is the output still to be made; an existing one counts only where
  // isInstaller says it is an installer, and a failing check counts as not.
  if (platform::pathKind(utf8(items[1])) == platform::PathKind::Missing) return true;
  auto installer = isInstaller(items[1]);
  return installer && *installer;
}

void warn(const fs::path& item, const std::string& text) {
  platform::writeStderr("pack_installer: warning: " + shownPath(item) + ": " + text + "\n");
}

}  // namespace

Result<Options> sortedDrop(Options options) {
  std::vector<fs::path> items = std::move(options.dropped);
  // An empty drop, or a folder and its output, returns without touching the patch or output that
  // the command line set.
  if (items.empty() || isFolderAndOutput(items)) return options;
  std::vector<fs::path> folders, icons;
  std::copy_if(items.begin(), items.end(), std::back_inserter(folders), isFolder);
  std::copy_if(items.begin(), items.end(), std::back_inserter(icons), isIcon);
  if (folders.empty()) {
    return fail(
        "none of the items dropped together is a folder: drop your patch folder (the one "
        "that holds www), alone or with its icon");
  }
  if (folders.size() > 1) {
    return fail(shownPath(folders[0]) + " and " + shownPath(folders[1]) +
                ": folders dropped together; drop one patch folder at a time");
  }
  options.patch = folders[0];
  // Cleared so that no dropped item is ever taken for the output.
  options.output.reset();
  // With two or more icons, or with --icon given, no icon is chosen, and each .ico gets the
  // not-packed warning like any other item.
  const bool iconChosen = icons.size() == 1 && options.identity.icon.empty();
  if (iconChosen) options.identity.icon = icons[0];
  for (const fs::path& item : items) {
    if (item == options.patch) continue;
    if (iconChosen && item == icons[0]) {
      warn(item,
           "dropped with the patch folder, so it is the installer's icon, as --icon makes it");
    } else {
      warn(item,
           "dropped with the patch folder, and not packed: the installer holds what the "
           "folder holds");
    }
  }
  return options;
}

}  // namespace installer::packing
