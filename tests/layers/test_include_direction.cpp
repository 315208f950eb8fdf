// The direction of every include in the tree: each quoted #include is checked against the table
// of layers below (the layout table of docs/architecture.md), so that no folder includes a layer above it, the
// module reaches the host only through its interface header, and the standalone host, the tool
// and the binding never include the module's internals.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace vondrel::testing {
namespace {

namespace fs = std::filesystem;

// Which side of the plug-in boundary a folder lies on.
enum class Side {
  Shared,   // definitions both sides compile: built on the C++ standard library alone
  Module,   // the module's code, linked into the plug-in
  Host,     // the standalone host and what is built on it: never the module's internals
  Program,  // tests, benchmarks, fuzzing harnesses and build tools: anything but private headers
};

struct Layer {
  std::string_view folder;  // with its trailing slash; the longest matching prefix counts
  Side side;
  int level;  // a folder includes its own files and those of lower levels on its side
  // The only lower folders it may include besides the shared ones, separated by blanks; empty
  // for any lower folder of its side. The rooms above the public API reach the library through
  // it and through io/ and formats/, never through its implementation or the host.
  std::string_view reaches = {};
};

// Bottom to top. Folders of the same level are independent of each other.
constexpr Layer kLayers[] = {
    {"soundness/", Side::Shared, 0},         {"numerics/", Side::Shared, 0},
    {"boundary/", Side::Module, 1},          {"model/", Side::Module, 2},
    {"membership/", Side::Module, 3},        {"diagnostics/", Side::Module, 3},
    {"inference/", Side::Module, 4},         {"output/", Side::Module, 4},
    {"engine/fast_path/", Side::Module, 5},  {"engine/", Side::Module, 6},
    {"host/", Side::Module, 7},              {"runtime/", Side::Host, 8},
    {"include/", Side::Host, 9},
    {"io/", Side::Host, 10, "include/"},
    {"formats/", Side::Host, 11, "include/ io/"},
    {"api/", Side::Host, 12, "include/ io/ formats/ runtime/ boundary/"},
    // Level 13 holds rooms of the library written on the public API alone, which the program and
    // the binding name in their rows to use them.
    {"tune/", Side::Host, 13, "include/ io/ formats/"},
    {"export_c/", Side::Host, 13, "include/ io/ formats/"},
    {"commands/", Side::Host, 14, "include/ io/ formats/ tune/ export_c/"},
    {"python/", Side::Host, 14, "include/ io/ formats/ tune/"},
    {"tools/", Side::Program, 15},           {"bench/", Side::Program, 15},
    {"fuzz/", Side::Program, 15},            {"tests/", Side::Program, 15},
    {"examples/", Side::Program, 15},
};

// The public headers, which an embedding program includes from an installed tree: they include
// only each other.
constexpr std::string_view kPublicHeaders = "include/";

// The host interface: the one module header that the host side implements and may include.
constexpr std::string_view kHostInterface = "boundary/host_runtime.h";
// The core entry's records and shape: the other module header the host side may include, to
// call the exported core entry on records of its own.
constexpr std::string_view kCoreEntryRecords = "boundary/core_entry.h";

// Headers private to a folder, and the folders allowed to include them besides their own.
struct PrivateHeader {
  std::string_view header;
  std::string_view owner;
  std::string_view alsoAllowed;  // white-box tests of the owner
};
constexpr PrivateHeader kPrivateHeaders[] = {
    {"runtime/host_state.h", "runtime/", "tests/runtime/"},
    {"runtime/call_origin.h", "runtime/", "runtime/"},
    {"io/csv_rows.h", "io/", "io/"},
    {"formats/json_text.h", "formats/", "formats/"},
};

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The layer of a file named from the top of the tree, or null for a folder not in the table.
const Layer* layerOf(std::string_view file) {
  const Layer* found = nullptr;
  for (const Layer& layer : kLayers) {
    if (startsWith(file, layer.folder) && (found == nullptr || layer.folder.size() > found->folder.size())) {
      found = &layer;
    }
  }
  return found;
}

// True when `folder` is one of the folders `source` reaches.
bool reaches(const Layer& source, std::string_view folder) {
  std::string_view list = source.reaches;
  while (!list.empty()) {
    const size_t blank = list.find(' ');
    if (list.substr(0, blank) == folder) return true;
    list = blank == std::string_view::npos ? std::string_view() : list.substr(blank + 1);
  }
  return false;
}

// Why `from` must not include `to` (both named from the top of the tree), or nothing when it may.
std::optional<std::string> violation(std::string_view from, std::string_view to) {
  const Layer* source = layerOf(from);
  const Layer* target = layerOf(to);
  if (source == nullptr) return "its folder is not in the layer table";
  if (target == nullptr) return "the included file's folder is not in the layer table";
  for (const PrivateHeader& p : kPrivateHeaders) {
    if (to == p.header && !startsWith(from, p.owner) && !startsWith(from, p.alsoAllowed)) {
      return std::string(p.header) + " is private to " + std::string(p.owner);
    }
  }
  if (source == target) return std::nullopt;
  if (startsWith(from, kPublicHeaders)) return "the public headers include only each other";
  if (source->side == Side::Program) return std::nullopt;
  if (source->side == Side::Shared) return "a shared definition includes nothing but the standard library";
  if (target->side == Side::Shared) return std::nullopt;
  if (source->side == Side::Module && target->side != Side::Module) {
    return "the module reaches the host only through " + std::string(kHostInterface);
  }
  if (source->side == Side::Host && target->side == Side::Module) {
    // The module's two interface headers: for the host, and for a room that names boundary/.
    if ((to == kHostInterface || to == kCoreEntryRecords) && (source->reaches.empty() || reaches(*source, "boundary/")))
      return std::nullopt;
    return "the host side reaches the module only through the plug-in";
  }
  if (target->side == Side::Program) return "a program's file is included by a library";
  if (target->level > source->level) {
    return "it points up, from level " + std::to_string(source->level) + " to level " + std::to_string(target->level);
  }
  if (target->level == source->level) return "folders of one level do not include each other";
  if (!source->reaches.empty() && !reaches(*source, target->folder)) {
    return std::string(source->folder) + " reaches the library only through " + std::string(source->reaches) +
           ", not " + std::string(target->folder);
  }
  return std::nullopt;
}

// ---- The rules, case by case -----------------------------------------------------------------

TEST(IncludeDirection, TheTableAllowsDownwardIncludesOnly) {
  struct Case {
    const char* from;
    const char* to;
    const char* reason;  // a part of the refusal, or null when the include is allowed
  };
  const Case cases[] = {
      {"model/fis_record.cpp", "model/fis_record.h", nullptr},
      {"engine/validate_system.cpp", "soundness/system_rules.h", nullptr},
      {"membership/formulas.h", "soundness/system_rules.h", nullptr},
      {"model/lanes.h", "numerics/exact_math.h", nullptr},
      {"numerics/exact_math.h", "soundness/system_rules.h", "nothing but the standard library"},
      {"formats/system_check.cpp", "soundness/system_rules.h", nullptr},
      {"soundness/system_rules.h", "boundary/host_runtime.h", "nothing but the standard library"},
      {"soundness/system_rules.h", "runtime/runtime.h", "nothing but the standard library"},
      {"model/fis_record.h", "boundary/host_runtime.h", nullptr},
      {"membership/dispatch.cpp", "model/host_values.h", nullptr},
      {"output/output.h", "diagnostics/diagnostics.h", nullptr},
      {"engine/vondrel.cpp", "engine/fast_path/fast_path.h", nullptr},
      {"host/gateway.cpp", "engine/vondrel.h", nullptr},
      {"model/fis_record.h", "membership/membership.h", "points up, from level 2 to level 3"},
      {"engine/fast_path/fast_path.cpp", "engine/vondrel.h", "points up, from level 5 to level 6"},
      {"engine/vondrel.cpp", "host/gateway.h", "points up"},
      {"membership/forms.cpp", "diagnostics/diagnostics.h", "one level"},
      {"output/output.cpp", "inference/stages.h", "one level"},
      {"model/fis_record.cpp", "runtime/runtime.h", "only through boundary/host_runtime.h"},
      {"host/gateway.cpp", "tests/support/module_test.h", "only through boundary/host_runtime.h"},
      {"runtime/runtime.h", "boundary/host_runtime.h", nullptr},
      {"runtime/plugin.cpp", "host/gateway.h", "only through the plug-in"},
      {"runtime/runtime.h", "boundary/core_entry.h", nullptr},
      {"api/system.cpp", "model/fis_record.h", "only through the plug-in"},
      {"runtime/host.cpp", "boundary/module_context.h", "only through the plug-in"},
      {"api/evaluation.cpp", "runtime/runtime.h", nullptr},
      {"api/core_records.h", "boundary/core_entry.h", nullptr},
      {"api/prepared.h", "include/vondrel/vondrel.h", nullptr},
      {"include/vondrel/vondrel.h", "runtime/runtime.h", "the public headers include only each other"},
      {"include/vondrel/vondrel.h", "formats/system_file.h", "the public headers include only each other"},
      {"include/vondrel/vondrel.h", "include/vondrel/functions.h", nullptr},
      {"api/gateway.cpp", "engine/vondrel.h", "only through the plug-in"},
      // The rooms above the core: each reaches only the rooms its row names.
      {"io/columns.cpp", "include/vondrel/vondrel.h", nullptr},
      {"io/columns.cpp", "soundness/printable_text.h", nullptr},
      {"io/matrix_input.h", "runtime/runtime.h", "reaches the library only through include/"},
      {"io/columns.cpp", "formats/description.h", "points up"},
      {"formats/system_file.cpp", "io/text.h", nullptr},
      {"formats/system_file.cpp", "runtime/runtime.h", "reaches the library only through include/ io/"},
      {"formats/system_file.cpp", "api/prepared.h", "points up"},
      {"api/system.cpp", "formats/system_file.h", nullptr},
      {"api/system.cpp", "commands/command.h", "points up"},
      {"commands/eval.cpp", "include/vondrel/vondrel.h", nullptr},
      {"commands/eval.cpp", "io/matrix_output.h", nullptr},
      {"commands/check.cpp", "formats/system_lint.h", nullptr},
      {"commands/eval.cpp", "api/prepared.h", "reaches the library only through include/ io/ formats/ tune/ export_c/, not api/"},
      {"commands/eval.cpp", "runtime/runtime.h", "not runtime/"},
      {"commands/eval.cpp", "boundary/core_entry.h", "only through the plug-in"},
      {"commands/main.cpp", "python/src/values.h", "one level"},
      {"python/src/module.cpp", "formats/system_file.h", nullptr},
      {"python/src/module.cpp", "api/prepared.h", "not api/"},
      {"python/src/session.cpp", "runtime/runtime.h", "not runtime/"},
      {"python/src/module.cpp", "model/fis_record.h", "only through the plug-in"},
      {"runtime/value.cpp", "io/text.h", "points up"},
      {"api/system.cpp", "runtime/host_state.h", "private to runtime/"},
      {"tests/commands/test_tool.cpp", "runtime/host_state.h", "private to runtime/"},
      {"tests/runtime/test_runtime.cpp", "runtime/host_state.h", nullptr},
      {"runtime/host.cpp", "runtime/host_state.h", nullptr},
      {"tests/engine/test_driver.cpp", "engine/vondrel.h", nullptr},
      {"tests/api/test_views.cpp", "api/views.h", nullptr},
      {"bench/our_paths.cpp", "tests/support/module_test.h", nullptr},
      {"commands/main.cpp", "bench/workload.h", "a program's file"},
      // Level 13: the tuner, on the public API, named by the program's and the binding's rows.
      {"tune/search.cpp", "include/vondrel/tune.h", nullptr},
      {"tune/tune.cpp", "io/columns.h", nullptr},
      {"tune/tune.cpp", "api/prepared.h", "tune/ reaches the library only through include/ io/ formats/, not api/"},
      {"tune/tune.cpp", "runtime/runtime.h", "not runtime/"},
      {"tune/tune.cpp", "commands/options.h", "points up, from level 13 to level 14"},
      {"api/system.cpp", "tune/tuning.h", "points up"},
      {"commands/tune.cpp", "include/vondrel/tune.h", nullptr},
      {"python/src/tuning.cpp", "tune/tuning.h", nullptr},
      // ... and the generator of C controllers beside it, on the public API and the engine's own
      // C99 headers, which it copies into controllers.
      {"export_c/generator.cpp", "formats/description.h", nullptr},
      {"export_c/generator.cpp", "soundness/host_membership.h", nullptr},
      {"export_c/generator.cpp", "tune/tuning.h", "folders of one level do not include each other"},
      {"export_c/generator.cpp", "api/prepared.h", "not api/"},
      {"commands/export_c.cpp", "export_c/export_c.h", nullptr},
      {"python/src/module.cpp", "export_c/export_c.h", "not export_c/"},
      {"numerics/host_shapes.h", "numerics/exact_math.h", nullptr},
      {"notes/sketch.cpp", "model/fis_record.h", "its folder is not in the layer table"},
      {"model/fis_record.cpp", "notes/sketch.h", "the included file's folder is not in the layer table"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
    const std::optional<std::string> why = violation(c.from, c.to);
    if (c.reason == nullptr) {
      EXPECT_FALSE(why.has_value()) << *why;
    } else {
      ASSERT_TRUE(why.has_value());
      EXPECT_NE(why->find(c.reason), std::string::npos) << *why;
    }
  }
}

// ---- The tree ----------------------------------------------------------------------------------

bool isSource(const fs::path& file) {
  const std::string ext = file.extension().string();
  return ext == ".h" || ext == ".hpp" || ext == ".cpp" || ext == ".cc" || ext == ".c" || ext == ".inl";
}

// Hidden folders and build trees (any folder holding a CMakeCache.txt) are not sources.
bool isSkippedFolder(const fs::path& dir) {
  return dir.filename().string().starts_with(".") || fs::exists(dir / "CMakeCache.txt");
}

// The included file named from the top of the tree: beside the including file first, then from
// the top; empty when neither exists.
std::string resolveInclude(const fs::path& root, const fs::path& including, const std::string& name) {
  for (const fs::path& candidate : {including.parent_path() / name, root / name}) {
    if (fs::exists(candidate)) return fs::relative(fs::weakly_canonical(candidate), root).generic_string();
  }
  return "";
}

// Every include against the table, one line per refusal: "file:line: includes "x": why".
std::vector<std::string> checkTree(const fs::path& root) {
  static const std::regex kInclude(R"re(^\s*#\s*include\s*"([^"]+)")re");
  std::vector<std::string> problems;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_directory() && isSkippedFolder(it->path())) {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file() || !isSource(it->path())) continue;
    const std::string from = fs::relative(it->path(), root).generic_string();
    std::ifstream in(it->path());
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
      std::smatch match;
      if (!std::regex_search(line, match, kInclude)) continue;
      const std::string to = resolveInclude(root, it->path(), match[1]);
      const std::optional<std::string> why =
          to.empty() ? std::optional<std::string>("no such file in the tree") : violation(from, to);
      if (why) problems.push_back(from + ":" + std::to_string(number) + ": includes \"" + match[1].str() + "\": " + *why);
    }
  }
  return problems;
}

TEST(IncludeDirection, EveryIncludeInTheTreeFollowsTheTable) {
  const char* dir = std::getenv("VONDREL_SOURCE_DIR");
  ASSERT_NE(dir, nullptr) << "VONDREL_SOURCE_DIR names the source tree";
  const fs::path root = fs::weakly_canonical(dir);
  ASSERT_TRUE(fs::exists(root / kHostInterface)) << root;
  const std::vector<std::string> problems = checkTree(root);
  std::string report;
  for (const std::string& p : problems) report += p + "\n";
  EXPECT_TRUE(problems.empty()) << report;
}

// ---- The layout table of docs/architecture.md ----------------------------------------------------

struct LayoutRow {
  std::string folder;  // with its trailing slash
  std::string level;   // empty for folders outside the layers
};

// The rows of the table under "## Layout": "| 3 | `membership/` | ... |".
std::vector<LayoutRow> layoutTable(const fs::path& page) {
  static const std::regex kRow(R"re(^\|\s*(\d*)\s*\|\s*`([^`]+/)`\s*\|)re");
  std::ifstream in(page);
  std::vector<LayoutRow> rows;
  bool inLayout = false;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("## ")) inLayout = line == "## Layout";
    std::smatch match;
    if (inLayout && std::regex_search(line, match, kRow)) rows.push_back({match[2], match[1]});
  }
  return rows;
}

bool holdsSources(const fs::path& dir) {
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_directory() && isSkippedFolder(it->path())) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file() && isSource(it->path())) return true;
  }
  return false;
}

// The map a reader follows: every layer of the table above with its level, every folder that
// holds sources, and no folder that does not exist.
TEST(IncludeDirection, TheLayoutTableShowsEveryFolderAndItsLevel) {
  const char* dir = std::getenv("VONDREL_SOURCE_DIR");
  ASSERT_NE(dir, nullptr) << "VONDREL_SOURCE_DIR names the source tree";
  const fs::path root = fs::weakly_canonical(dir);
  const std::vector<LayoutRow> rows = layoutTable(root / "docs" / "architecture.md");
  ASSERT_FALSE(rows.empty()) << "no layout table in docs/architecture.md";
  // The row of a folder, or else of the one subfolder that stands for it ("include/vondrel/").
  const auto rowOf = [&rows](std::string_view folder) -> const LayoutRow* {
    for (const LayoutRow& row : rows)
      if (row.folder == folder) return &row;
    for (const LayoutRow& row : rows)
      if (startsWith(row.folder, folder)) return &row;
    return nullptr;
  };
  for (const LayoutRow& row : rows) EXPECT_TRUE(fs::is_directory(root / row.folder)) << row.folder << " does not exist";
  for (const Layer& layer : kLayers) {
    if (!fs::is_directory(root / layer.folder)) continue;
    const LayoutRow* row = rowOf(layer.folder);
    if (row == nullptr) {
      ADD_FAILURE() << layer.folder << " is missing from the layout table of docs/architecture.md";
      continue;
    }
    EXPECT_EQ(row->level, std::to_string(layer.level)) << layer.folder;
  }
  for (const fs::directory_entry& entry : fs::directory_iterator(root)) {
    if (!entry.is_directory() || isSkippedFolder(entry.path()) || !holdsSources(entry.path())) continue;
    const std::string folder = entry.path().filename().string() + "/";
    EXPECT_NE(rowOf(folder), nullptr) << folder << " holds sources but is missing from the layout table of docs/architecture.md";
  }
}

}  // namespace
}  // namespace vondrel::testing
