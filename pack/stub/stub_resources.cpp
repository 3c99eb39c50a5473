/*
 * Turns a stub into what an installer is built from. stubFor checks the identity's texts and
 * version, and passes the stub through untouched when there is nothing to change. Otherwise
 * withIdentity parses the PE headers, reads the resource section into a list, replaces the icon
 * and version resources, writes a new section, and splices it in through withSection. Since the
 * new section can be longer or shorter, withSection shifts everything after it, and fixHeaders
 * moves each header field that points at or past the old section's end by the same amount. With
 * undo, the list is rewritten once more for the restore installer, and both sections are padded to
 * one length.
 */
#include "pack/stub/stub_resources.h"

#include <algorithm>
#include <cstdint>
#include <span>

#include "common/payload/file_digest.h"
#include "common/payload/little_endian.h"
#include "common/quote.h"
#include "common/utf8.h"
#include "pack/path_text.h"
#include "pack/stub/icon_file.h"
#include "pack/stub/pe_image.h"
#include "pack/stub/resource_tree.h"
#include "pack/stub/restore_icon.h"
#include "pack/stub/version_resource.h"

namespace installer::packing {
namespace {

using Bytes = std::vector<unsigned char>;

std::uint64_t alignedTo(std::uint64_t size, std::uint64_t alignment) {
  // Rounds up to a multiple of a nonzero alignment: 0x1234 at 0x200 gives 0x1400, and 0 stays 0.
  return (size + alignment - 1) / alignment * alignment;
}

// The icon's images and the group that lists them, as resource compilers number them: an image
// that several entries name is one resource.
void putIcon(std::vector<Resource>& resources, const Icon& icon, std::uint32_t language) {
  // Drops the stub's own icons and group first, so the new images can take ids from 1 up without
  // colliding.
  std::erase_if(resources, [](const Resource& r) {
    return r.type == kIconResource || r.type == kIconGroupResource;
  });
  for (std::size_t i = 0; i < icon.images.size(); ++i)
    resources.push_back(
        {kIconResource, static_cast<std::uint32_t>(i + 1), language, icon.images[i]});
  // The group's 6-byte header: a reserved word of 0, type 1 (icons) at offset 2, and the entry
  // count at offset 4.
  Bytes group(6);
  storeLE(group, 2, 2, 1);
  storeLE(group, 4, 2, icon.entries.size());
  for (const Icon::Entry& entry : icon.entries) {
    group.insert(group.end(), entry.fields.begin(), entry.fields.end());
    group.resize(group.size() + 2);
    // Each entry ends with the id of the image it names, which is the image index + 1 and matches
    // the ids given above.
    storeLE(group, group.size() - 2, 2, entry.image + 1);
  }
  resources.push_back({kIconGroupResource, 1, language, std::move(group)});
}

void putVersion(std::vector<Resource>& resources, const VersionInfo& info, std::uint32_t language) {
  // Afterwards exactly one version resource remains, with id 1.
  std::erase_if(resources, [](const Resource& r) { return r.type == kVersionResource; });
  resources.push_back({kVersionResource, 1, language, versionResource(info)});
}

// How far the bytes after the old resource section move: rawDelta in the file and virtualDelta in
// memory. Both are signed because the new section can be smaller than the old one.
struct Moved {
  std::uint64_t rawEnd, virtualEnd;  // where the old section ended, in the file and in memory
  std::int64_t rawDelta, virtualDelta;
};

void moveField(Bytes& image, std::size_t at, std::uint64_t from, std::int64_t delta) {
  // Moves a 4-byte address or offset only when it lies at or past the old section's end. A value
  // of 0 marks an absent field and stays 0; fields that lie before the section are left alone.
  const std::uint64_t value = loadLE(image, at, 4);
  if (value >= from && value != 0) storeLE(image, at, 4, value + delta);
}

// The headers' numbers for the new section and for what follows it.
void fixHeaders(Bytes& image, const PeImage& pe, const PeSection& resources,
                std::size_t sectionSize, std::uint64_t rawSize, const Moved& moved) {
  // The section header's virtual size takes the unaligned section length, and its raw size the
  // file-aligned length.
  storeLE(image, resources.headerAt + 8, 4, sectionSize);
  storeLE(image, resources.headerAt + 16, 4, rawSize);
  for (const PeSection& section : pe.sections) {
    if (section.headerAt == resources.headerAt) continue;
    // Raw data pointers move within the file, but a section with no raw data keeps its pointer;
    // virtual addresses move within memory.
    if (section.rawSize != 0) moveField(image, section.headerAt + 20, moved.rawEnd, moved.rawDelta);
    moveField(image, section.headerAt + 12, moved.virtualEnd, moved.virtualDelta);
  }
  // The COFF file header is the 20 bytes before the optional header; its field at offset 8 is the
  // symbol table's file offset.
  const std::size_t fileHeader = pe.optionalAt - 20;
  moveField(image, fileHeader + 8, moved.rawEnd, moved.rawDelta);  // the symbol table
  const std::size_t optional = pe.optionalAt;
  // The initialized data total follows the section's growth in the file, and the image size
  // follows its growth in memory.
  storeLE(image, optional + kInitializedDataAt, 4,
          loadLE(image, optional + kInitializedDataAt, 4) + moved.rawDelta);
  storeLE(image, optional + kImageSizeAt, 4,
          loadLE(image, optional + kImageSizeAt, 4) + moved.virtualDelta);
  // The number of data directories sits at offset 108 of a PE32+ optional header; capping it at 16
  // keeps the loop within the directory array.
  const std::uint64_t directories = std::min<std::uint64_t>(loadLE(image, optional + 108, 4), 16);
  for (std::size_t i = 0; i < directories; ++i) {
    const std::size_t at = optional + kDataDirectoriesAt + i * 8;
    // The resource directory keeps its address, because the section stays in place, and takes the
    // new length. Other directories past the old end move; for example, relocations at 0x3000 go
    // to 0x4000 when the section grows by one page.
    if (i == kResourceDirectory) storeLE(image, at + 4, 4, sectionSize);
    // The security directory's is a file offset, and a stub is never signed.
    else if (i != kSecurityDirectory)
      moveField(image, at, moved.virtualEnd, moved.virtualDelta);
  }
}

// The image with `section` in place of the resource section.
Bytes withSection(std::span<const unsigned char> stub, const PeImage& pe,
                  const PeSection& resources, const Bytes& section) {
  // Example: an old section with 0x200 raw bytes and a 0x800 virtual size grows to 0x1800 bytes,
  // with file alignment 0x200 and section alignment 0x1000. That gives rawDelta 0x1800 - 0x200 =
  // 0x1600 and virtualDelta 0x2000 - 0x1000 = 0x1000.
  const std::uint64_t rawSize = alignedTo(section.size(), pe.fileAlignment);
  const Moved moved{
      std::uint64_t{resources.rawAt} + resources.rawSize,
      resources.virtualAddress + alignedTo(resources.virtualSize, pe.sectionAlignment),
      static_cast<std::int64_t>(rawSize) - resources.rawSize,
      static_cast<std::int64_t>(alignedTo(section.size(), pe.sectionAlignment)) -
          static_cast<std::int64_t>(alignedTo(resources.virtualSize, pe.sectionAlignment))};
  // The new image is the headers and sections before the resources, then the new section
  // zero-padded to its raw size, then everything from the old section's raw end on, symbol table
  // included.
  Bytes image(stub.begin(), stub.begin() + resources.rawAt);
  image.insert(image.end(), section.begin(), section.end());
  image.resize(resources.rawAt + rawSize);
  image.insert(image.end(), stub.begin() + moved.rawEnd, stub.end());
  // The headers lie before the section, so their offsets are the same in the new buffer as in the
  // stub.
  fixHeaders(image, pe, resources, section.size(), rawSize, moved);
  return image;
}

}  // namespace

Result<PreparedStub> withIdentity(const std::vector<char>& stub, const fs::path& stubPath,
                                  const Identity& identity, const fs::path& output, bool undo) {
  const std::span bytes(reinterpret_cast<const unsigned char*>(stub.data()), stub.size());
  // Headers are parsed from the first kImageHeaderSize bytes at most, or fewer for a short stub.
  const std::optional<PeImage> pe =
      peImageOf(bytes.first(std::min(bytes.size(), kImageHeaderSize)));
  const PeSection* resources = pe ? pe->section(".rsrc") : nullptr;
  // Refuses a stub with no resource section, raw data past the file's end, or a virtual size
  // beyond the raw data, which the read below would overrun. Also refuses a nonzero certificate
  // table size, since fixHeaders leaves that directory in place.
  if (!resources || resources->rawAt + std::uint64_t{resources->rawSize} > bytes.size() ||
      resources->virtualSize > resources->rawSize ||
      loadLE(bytes, pe->optionalAt + kDataDirectoriesAt + kSecurityDirectory * 8 + 4, 4) != 0)
    return fileError(stubPath,
                     "a stub whose resources cannot be rewritten; give the stub as built");
  // Reads only the virtual size, not the file padding after it; data entries hold addresses based
  // on the section's virtual address.
  auto list = resourcesOf(bytes.subspan(resources->rawAt, resources->virtualSize),
                          resources->virtualAddress);
  if (!list)
    return fileError(stubPath, "a stub whose resources cannot be read; give the stub as built");
  auto version = std::find_if(list->begin(), list->end(),
                              [](const Resource& r) { return r.type == kVersionResource; });
  // New resources take the language of the stub's version resource, or 0x409 when the stub has
  // none.
  const std::uint32_t language = version == list->end() ? 0x409 : version->language;
  if (!identity.icon.empty()) {
    auto icon = readIcon(identity.icon);
    if (!icon) return std::unexpected(icon.error());
    putIcon(*list, *icon, language);
  }
  // Without an identity, the stub's own version information is kept.
  if (!identity.empty()) putVersion(*list, versionInfoOf(identity, output), language);
  // Built before the undo steps change the list, so the installer keeps the team's icon and
  // version.
  Bytes section = resourceSection(*list, resources->virtualAddress);
  RestoreResources restore;
  if (undo) {
    auto restoreImages = iconImages(restoreIcon());
    if (!restoreImages)
      return fail("the restore installer's icon: " + restoreImages.error().message());
    // The restore list starts from the installer's list, so the manifest and any other resources
    // stay; only the icon and version are replaced.
    putIcon(*list, *restoreImages, language);
    putVersion(*list, restoreVersionInfoOf(identity, output), language);
    restore.section = resourceSection(*list, resources->virtualAddress);
    // Both sections get the longer of the two lengths. The installer's own section is zero-padded
    // so the restore section fits the same span, and no header needs to differ between the two.
    section.resize(std::max(section.size(), restore.section.size()));
    restore.at = resources->rawAt;
    restore.span = static_cast<std::uint32_t>(section.size());
    while (!restore.section.empty() && restore.section.back() == 0) restore.section.pop_back();
  }
  const Bytes image = withSection(bytes, *pe, *resources, section);
  return PreparedStub{std::vector<char>(image.begin(), image.end()), std::move(restore)};
}

Result<PreparedStub> stubFor(Stub stub, const fs::path& stubPath, const Identity& identity,
                             const fs::path& output, bool undo) {
  const bool windows = stub.kind == StubKind::Windows;
  // Nothing to rewrite when there is no identity and either no restore installer or a Linux stub;
  // the bytes pass on without being parsed.
  if (identity.empty() && !(undo && windows)) return PreparedStub{std::move(stub.bytes), {}};
  if (identity.version && !versionNumbers(*identity.version)) {
    return fail("--version " + quoteText(*identity.version) +
                ": not one to four numbers joined by dots, each at most 65535, such as 1.2 or "
                "1.2.3");
  }
  // Each given text must be non-empty, valid UTF-8, and at most kLongestText UTF-16 units long, so
  // a character outside the BMP counts twice. UTF-8 validity is checked before the text is
  // converted.
  for (const auto& [option, text] : {std::pair{"--name", identity.name},
                                     {"--team", identity.team},
                                     {"--description", identity.description}}) {
    if (text && text->empty()) return fail(std::string(option) + " is empty; give its text");
    if (text && !isUtf8(*text)) return fail(std::string(option) + ": not text in UTF-8");
    if (const std::size_t length = text ? utf16(*text).size() : 0; length > kLongestText) {
      return fail(std::string(option) + " is " + std::to_string(length) +
                  " characters long, more than Windows' version information holds: give at most " +
                  std::to_string(kLongestText));
    }
  }
  // A Linux stub is refused only here, after the texts are checked, so a bad option's own error is
  // reported first.
  if (!windows) {
    return fileError(stubPath,
                     "makes a Linux installer, which has no icon or Properties to show them; "
                     "--icon, --name, --team, --version and --description are for the Windows "
                     "stub, installer_stub.exe");
  }
  return withIdentity(stub.bytes, stubPath, identity, output, undo);
}

}  // namespace installer::packing
