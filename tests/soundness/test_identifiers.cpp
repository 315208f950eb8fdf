// The catalogue of identifiers against the tree: every "vondrel:DOMAIN:NAME" in the sources is in
// the catalogue with a known domain, every entry is raised somewhere and listed in the
// documentation's page of identifiers, and no entry is listed twice.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "soundness/identifiers.h"

namespace vondrel::testing {
namespace {

namespace fs = std::filesystem;

// The catalogue itself, which names every identifier without raising it.
constexpr std::string_view kCatalogue = "soundness/identifiers.h";
// Identifiers of this domain are made up by tests and raised nowhere else.
constexpr std::string_view kTestDomain = "test";

fs::path sourceRoot() {
  const char* dir = std::getenv("VONDREL_SOURCE_DIR");
  return dir != nullptr ? fs::weakly_canonical(dir) : fs::path();
}

bool isSource(const fs::path& file) {
  const std::string ext = file.extension().string();
  return ext == ".h" || ext == ".cpp" || ext == ".inl" || ext == ".py" || ext == ".in";
}

// Hidden folders and build trees (any folder holding a CMakeCache.txt) are not sources.
bool isSkippedFolder(const fs::path& dir) {
  return dir.filename().string().starts_with(".") || fs::exists(dir / "CMakeCache.txt");
}

std::string readWhole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every identifier in the sources but the catalogue, with the first file that names it.
std::map<std::string, std::string> identifiersInSources(const fs::path& root) {
  static const std::regex kIdentifier(R"(vondrel:[a-z]+:[A-Za-z_][A-Za-z0-9_]*)");
  std::map<std::string, std::string> found;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_directory() && isSkippedFolder(it->path())) {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file() || !isSource(it->path())) continue;
    const std::string file = fs::relative(it->path(), root).generic_string();
    if (file == kCatalogue) continue;
    const std::string text = readWhole(it->path());
    for (auto m = std::sregex_iterator(text.begin(), text.end(), kIdentifier); m != std::sregex_iterator(); ++m)
      found.emplace(m->str(), file);
  }
  return found;
}

TEST(Identifiers, EveryIdentifierInTheSourcesIsCatalogued) {
  const fs::path root = sourceRoot();
  ASSERT_TRUE(fs::exists(root / kCatalogue)) << "VONDREL_SOURCE_DIR names the source tree";
  for (const auto& [identifier, file] : identifiersInSources(root)) {
    if (soundness::domainOf(identifier) == kTestDomain) continue;
    EXPECT_NE(soundness::findIdentifier(identifier), nullptr)
        << identifier << " (" << file << ") is missing from " << kCatalogue;
  }
}

TEST(Identifiers, EveryEntryIsRaisedDocumentedAndOfAKnownDomain) {
  const fs::path root = sourceRoot();
  const std::map<std::string, std::string> sources = identifiersInSources(root);
  const std::string documentation = readWhole(root / "docs" / "errors.md");
  ASSERT_FALSE(documentation.empty()) << "no docs/errors.md";
  std::set<std::string_view> seen;
  for (const soundness::IdentifierEntry& e : soundness::kIdentifiers) {
    EXPECT_TRUE(seen.insert(e.identifier).second) << e.identifier << " is catalogued twice";
    EXPECT_FALSE(e.meaning.empty()) << e.identifier;
    EXPECT_TRUE(sources.contains(std::string(e.identifier))) << e.identifier << " is catalogued but raised nowhere";
    EXPECT_NE(documentation.find("`" + std::string(e.identifier) + "`"), std::string::npos)
        << e.identifier << " is missing from docs/errors.md";
    bool known = false;
    for (const soundness::IdentifierDomain& d : soundness::kIdentifierDomains) known = known || d.name == soundness::domainOf(e.identifier);
    EXPECT_TRUE(known) << e.identifier << " has a domain the catalogue does not name";
  }
}

}  // namespace
}  // namespace vondrel::testing
