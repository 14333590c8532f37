// Replays every seed and every crash input kept under tests/fuzz/corpus/<target>/
// through the fuzz targets built into this program, so that an input that once broke a
// reader keeps being tried by the ordinary suite.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "../fuzz/fuzz_target.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path kCorpusRoot = KIV_FUZZ_CORPUS_DIR;

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<fs::path> corpus_files(const std::string& target) {
  std::vector<fs::path> files;
  const fs::path dir = kCorpusRoot / target;
  if (!fs::is_directory(dir)) return files;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.is_regular_file()) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

TEST(FuzzCorpus, EveryTargetHasSeedsAndEveryCorpusATarget) {
  const auto& targets = kiv::fuzz::registered_targets();
  EXPECT_FALSE(targets.empty());
  for (const auto& [name, entry] : targets) EXPECT_FALSE(corpus_files(name).empty()) << "no seeds for " << name;
  for (const auto& dir : fs::directory_iterator(kCorpusRoot))
    EXPECT_TRUE(targets.contains(dir.path().filename().string())) << "no target for " << dir.path();
}

TEST(FuzzCorpus, ReplaysEveryInput) {
  for (const auto& [name, entry] : kiv::fuzz::registered_targets()) {
    for (const fs::path& file : corpus_files(name)) {
      const std::string input = read_bytes(file);
      try {
        entry(input);
      } catch (const kiv::fuzz::CheckFailure& failure) {
        ADD_FAILURE() << name << " on " << file << ": " << failure.what();
      }
    }
  }
}
