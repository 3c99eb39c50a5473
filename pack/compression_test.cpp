#include "pack/compression.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tests/harness/files.h"

namespace installer::packing {
namespace {

using harness::makeTree;
using harness::TempFolder;

std::string randomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

std::string jsonLines(std::size_t size) {
  std::string text;
  for (int i = 0; text.size() < size; ++i)
    text += "{\"code\":401,\"indent\":0,\"parameters\":[\"line " + std::to_string(i) + "\"]},\n";
  return text;
}

// How a file goes in, from a trial of samples of it: a large one is sampled in a few places
// only, so that a sound or a video is found as quickly as a small file.
TEST(PackingOf, TellsHowEachFileGoesInFromATrial) {
  const std::string noise = randomBytes(8 << 20, 1);
  struct Row {
    const char* name;
    std::string contents;
    Packing packing;
  } rows[] = {
      {"empty.json", "", Packing::Stored},
      {"small.bin", randomBytes(4000, 2), Packing::Full},  // untried
      {"map.json", jsonLines(200 << 10), Packing::Full},
      {"sound.ogg", randomBytes(200 << 10, 3), Packing::Stored},
      {"video.webm", noise, Packing::Stored},
      {"picture.png", harness::pictureLike(1 << 20, 5), Packing::Light},
  };
  const TempFolder patch;
  for (const Row& row : rows) makeTree(patch.path(), {{row.name, row.contents}});
  const Walk walk = walkPatch(patch.path());
  std::vector<std::size_t> files;
  for (std::size_t i = 0; i < walk.nodes.size(); ++i) {
    if (!walk.nodes[i].isDir) files.push_back(i);
  }
  auto packings = packingOf(walk, files, 3);
  ASSERT_TRUE(packings) << packings.error().message();
  for (const Row& row : rows) {
    const auto at = std::find_if(files.begin(), files.end(),
                                 [&](std::size_t i) { return walk.nodes[i].name == row.name; });
    ASSERT_NE(at, files.end()) << row.name;
    EXPECT_EQ(row.packing, (*packings)[at - files.begin()]) << row.name;
  }
}

// A frame starts where the level changes, but a run at another level of less than a megabyte goes
// on in the frame before it: each row the files' packings and sizes in kilobytes, and the frames
// made, each its level and its files.
TEST(PlanFrames, CutsTheStreamWhereItsLevelChangesForLong) {
  constexpr Packing F = Packing::Full, L = Packing::Light;
  struct Row {
    const char* what;
    std::vector<std::pair<Packing, std::uint64_t>> files;
    Effort effort;
    std::string frames;
  } rows[] = {
      {"text alone", {{F, 900}, {F, 5000}}, Effort::Release, "19: 0 1"},
      {"text, then pictures", {{F, 900}, {L, 600}, {L, 600}}, Effort::Release, "19: 0 | 9: 1 2"},
      {"a few pictures among text", {{F, 900}, {L, 1000}, {F, 10}}, Effort::Release, "19: 0 1 2"},
      {"a small text among pictures",
       {{L, 2000}, {F, 20}, {L, 3000}, {F, 1024}},
       Effort::Release,
       "9: 0 1 2 | 19: 3"},
      {"pictures first", {{L, 100}, {F, 2000}}, Effort::Release, "9: 0 | 19: 1"},
      {"quick", {{F, 900}, {L, 5000}, {F, 2000}}, Effort::Quick, "1: 0 1 2"},
  };
  for (const Row& row : rows) {
    Walk walk;
    std::vector<std::size_t> files;
    std::vector<Packing> packings;
    for (const auto& [packing, kilobytes] : row.files) {
      files.push_back(walk.nodes.size());
      walk.nodes.push_back({.name = "f", .size = kilobytes << 10});
      packings.push_back(packing);
    }
    std::string frames;
    for (const FramePlan& frame : planFrames(walk, files, packings, row.effort)) {
      frames += (frames.empty() ? "" : " | ") + std::to_string(frame.level) + ":";
      for (std::size_t file : frame.files) frames += " " + std::to_string(file);
    }
    EXPECT_EQ(row.frames, frames) << row.what;
  }
}

// Text files whose originals the game holds are coded against them, in frames of at most 8 MB of
// files and 8 MB of originals; pictures, files the game lacks and files larger than that are not.
// Each row: the files' packings, sizes and originals' sizes in kilobytes (0: the game lacks it),
// and the frames made, each its level, its files (* where coded against the original) and the
// reference's size in kilobytes.
TEST(PlanFrames, CodesTextAgainstTheOriginalsTheGameHolds) {
  constexpr Packing F = Packing::Full, L = Packing::Light;
  struct File {
    Packing packing;
    std::uint64_t kilobytes, originalKilobytes;
  };
  struct Row {
    const char* what;
    std::vector<File> files;
    std::string frames;
  } rows[] = {
      {"text with originals", {{F, 900, 1000}, {F, 50, 40}}, "19: 0* 1* (1040)"},
      {"a small file the game lacks among them",
       {{F, 900, 1000}, {F, 20, 0}, {F, 50, 40}},
       "19: 0* 1 2* (1040)"},
      {"cut where the originals pass 8 MB",
       {{F, 3000, 3000}, {F, 3000, 3000}, {F, 3000, 3000}},
       "19: 0* 1* (6000) | 19: 2* (3000)"},
      {"cut where the files pass 8 MB",
       {{F, 5000, 100}, {F, 5000, 100}},
       "19: 0* (100) | 19: 1* (100)"},
      {"a file larger than 8 MB", {{F, 9000, 9000}, {F, 2000, 2000}}, "19: 0 | 19: 1* (2000)"},
      {"an original larger than 8 MB", {{F, 2000, 9000}}, "19: 0"},
      {"pictures after text", {{F, 2000, 2000}, {L, 2000, 2000}}, "19: 0* (2000) | 9: 1"},
      {"text the game lacks after text it holds",
       {{F, 2000, 2000}, {F, 2000, 0}},
       "19: 0* (2000) | 19: 1"},
  };
  for (const Row& row : rows) {
    Walk walk;
    std::vector<std::size_t> files;
    std::vector<Packing> packings;
    std::vector<std::uint64_t> originalSizes;
    for (const File& file : row.files) {
      files.push_back(walk.nodes.size());
      walk.nodes.push_back({.name = "f", .size = file.kilobytes << 10});
      packings.push_back(file.packing);
      originalSizes.push_back(file.originalKilobytes << 10);
    }
    std::string frames;
    for (const FramePlan& frame :
         planFrames(walk, files, packings, Effort::Release, originalSizes)) {
      frames += (frames.empty() ? "" : " | ") + std::to_string(frame.level) + ":";
      for (std::size_t i = 0; i < frame.files.size(); ++i)
        frames += " " + std::to_string(frame.files[i]) + (frame.againstOriginal[i] ? "*" : "");
      if (frame.referenceSize > 0) frames += " (" + std::to_string(frame.referenceSize >> 10) + ")";
    }
    EXPECT_EQ(row.frames, frames) << row.what;
  }
}

}  // namespace
}  // namespace installer::packing
