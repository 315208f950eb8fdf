// The memory the system-file loader needs, counted by replacing the global allocation functions
// in this program: the highest number of bytes held at once while a file is read, less what was
// held before, must stay under a small multiple of the file's size. The counts are of the
// allocations themselves, so they do not depend on the allocator, the sanitizers or the machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "formats/system_file.h"

namespace {

std::atomic<size_t> liveBytes{0};
std::atomic<size_t> peakBytes{0};

// Every block carries its size in front of it, so that an unsized release can count it too.
constexpr size_t kHeader = alignof(std::max_align_t);

void* allocate(size_t size) {
  void* block = std::malloc(size + kHeader);
  if (block == nullptr) return nullptr;
  *static_cast<size_t*>(block) = size;
  const size_t now = liveBytes.fetch_add(size) + size;
  size_t peak = peakBytes.load();
  while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
  }
  return static_cast<char*>(block) + kHeader;
}

void release(void* pointer) {
  if (pointer == nullptr) return;
  void* block = static_cast<char*>(pointer) - kHeader;
  liveBytes.fetch_sub(*static_cast<size_t*>(block));
  std::free(block);
}

}  // namespace

void* operator new(size_t size) {
  if (void* p = allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, size_t) noexcept { release(p); }
void operator delete[](void* p, size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }

namespace vondrel::formats {
namespace {


// A Sugeno system whose one output function has `params` written as given.
std::string systemWithParams(const std::string& params) {
  return R"({"type": "sugeno", "input": [{"name": "x", "range": [0, 10], "mf": [{"name": "a", "type": "trimf", "params": [0, 5, 10]}]}],
"output": [{"name": "y", "range": [0, 1], "mf": [{"name": "c", "type": "linear", "params": [)" +
         params + R"(]}]}], "rule": [{"antecedent": [1], "consequent": [1]}]})";
}

struct LoadedPeak {
  SystemDescription system;
  size_t fileBytes = 0;
  size_t peakGrowth = 0;
};

LoadedPeak loadCounting(const std::string& text) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("vondrel-loader-memory-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::string path = (folder / "system.json").string();
  std::ofstream(path, std::ios::binary) << text;
  LoadedPeak out;
  out.fileBytes = std::filesystem::file_size(path);
  const size_t before = liveBytes.load();
  peakBytes.store(before);
  out.system = loadSystemFile(path);
  out.peakGrowth = peakBytes.load() - before;
  std::filesystem::remove_all(folder);
  return out;
}

// The worst case for the ratio is a long array of one-digit numbers: two bytes of text each, a
// float of four in the description. The bound holds for long numbers too, and for numbers among
// which stand strings ("NaN"), each of which the tree holds apart.
TEST(LoaderMemory, PeakStaysUnderFiveTimesTheFileSizeForALargeParamsArray) {
  struct Case {
    const char* name;
    size_t count;
    std::string (*number)(std::mt19937&);
  };
  const Case cases[] = {
      {"one digit", 1'000'000, [](std::mt19937& g) { return std::to_string(g() % 10); }},
      {"long", 150'000, [](std::mt19937& g) { return std::to_string(g() % 100000) + ".123456789e-3"; }},
      {"one digit among strings", 1'000'000,
       [](std::mt19937& g) { return g() % 8 == 0 ? std::string("\"NaN\"") : std::to_string(g() % 10); }},
  };
  const auto same = [](float read, const std::string& written) {
    return written == "\"NaN\"" ? std::isnan(read) : read == std::stof(written);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 generator(7);
    std::string params;
    std::vector<std::string> written;
    size_t stringsWritten = 0, stringPlaces = 0;
    for (size_t i = 0; i < c.count; ++i) {
      params += (i == 0 ? "" : ",");
      const std::string n = c.number(generator);
      params += n;
      if (n[0] == '"') {
        ++stringsWritten;
        stringPlaces += i;
      }
      if (i < 3 || i + 1 == c.count) written.push_back(n);
    }
    const std::string text = systemWithParams(params);
    params.clear();
    params.shrink_to_fit();
    const LoadedPeak loaded = loadCounting(text);
    ASSERT_EQ(loaded.system.output.size(), 1u);
    const std::vector<float>& read = loaded.system.output[0].mf[0].params;
    ASSERT_EQ(read.size(), c.count);
    EXPECT_TRUE(same(read[0], written[0])) << written[0];
    EXPECT_TRUE(same(read[2], written[2])) << written[2];
    EXPECT_TRUE(same(read.back(), written.back())) << written.back();
    // The strings stand where they were written: as many, at the same places.
    size_t strings = 0, places = 0;
    for (size_t i = 0; i < read.size(); ++i)
      if (std::isnan(read[i])) {
        ++strings;
        places += i;
      }
    EXPECT_EQ(strings, stringsWritten);
    EXPECT_EQ(places, stringPlaces);
    EXPECT_LT(loaded.peakGrowth, 5 * loaded.fileBytes)
        << "peak " << loaded.peakGrowth << " bytes for a file of " << loaded.fileBytes;
  }
}

// Many small rules are the worst case for a tree of the file: 40 to 70 bytes of text a rule, each
// rule an object of four members or a string, and a description of some 70 bytes a rule. Every
// rule must come back as written.
TEST(LoaderMemory, PeakStaysUnderFiveTimesTheFileSizeForManySmallRules) {
  constexpr size_t kRules = 50'000;
  std::string variables;
  for (const char* name : {"x0", "x1"}) {
    variables += std::string(variables.empty() ? "" : ",") + "{\"name\":\"" + name + "\",\"range\":[0,10],\"mf\":[";
    for (int t = 1; t <= 8; ++t)
      variables += std::string(t == 1 ? "" : ",") + "{\"name\":\"t" + std::to_string(t) + "\",\"type\":\"trimf\",\"params\":[" +
                   std::to_string(t - 1) + "," + std::to_string(t) + "," + std::to_string(t + 1) + "]}";
    variables += "]}";
  }
  const std::string output = R"({"name":"y","range":[0,10],"mf":[{"name":"t1","type":"trimf","params":[0,1,2]},)"
                             R"({"name":"t2","type":"trimf","params":[1,2,3]}]})";
  struct Case {
    const char* name;
    std::string (*rule)(size_t);
    float negated;  // the sign of the second input's entry
    float connection;
  };
  const Case cases[] = {
      {"numbers",
       [](size_t i) {
         return "{\"antecedent\":[" + std::to_string(i % 8 + 1) + "," + std::to_string(i / 8 % 8 + 1) +
                "],\"consequent\":[" + std::to_string(i % 2 + 1) + "],\"weight\":1,\"connection\":1}";
       },
       1.0f, 1.0f},
      {"texts",
       [](size_t i) {
         return "\"if x0 is t" + std::to_string(i % 8 + 1) + " or x1 is not t" + std::to_string(i / 8 % 8 + 1) +
                " then y is t" + std::to_string(i % 2 + 1) + "\"";
       },
       -1.0f, 2.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = R"({"type":"mamdani","input":[)" + variables + R"(],"output":[)" + output + R"(],"rule":[)";
    for (size_t i = 0; i < kRules; ++i) text += (i == 0 ? "\n" : ",\n") + c.rule(i);
    text += "]}";
    const LoadedPeak loaded = loadCounting(text);
    ASSERT_EQ(loaded.system.rule.size(), kRules);
    size_t wrong = 0, first = 0;
    for (size_t i = 0; i < kRules; ++i) {
      const RuleDescription& r = loaded.system.rule[i];
      const std::vector<float> antecedent = {float(i % 8 + 1), c.negated * float(i / 8 % 8 + 1)};
      const std::vector<float> consequent = {float(i % 2 + 1)};
      if (r.antecedent != antecedent || r.consequent != consequent || r.weight != 1.0f || r.connection != c.connection)
        first = wrong++ == 0 ? i : first;
    }
    EXPECT_EQ(wrong, 0u) << "first wrong rule: " << first + 1;
    EXPECT_LT(loaded.peakGrowth, 5 * loaded.fileBytes)
        << "peak " << loaded.peakGrowth << " bytes for a file of " << loaded.fileBytes;
  }
}

}  // namespace
}  // namespace vondrel::formats
