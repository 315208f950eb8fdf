// The memory the system-file loader needs, counted by replacing the global allocation functions
// in this program: the highest number of bytes held at once while a file is read, less what was
// held before, must stay under a small multiple of the file's size. The counts are of the
// allocations themselves, so they do not depend on the allocator, the sanitizers or the machine.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "cli/system_file.h"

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

namespace vondrel::tool {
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
// float of four in the description. The bound holds for long numbers too.
TEST(LoaderMemory, PeakStaysUnderFiveTimesTheFileSizeForALargeParamsArray) {
  struct Case {
    const char* name;
    size_t count;
    std::string (*number)(std::mt19937&);
  };
  const Case cases[] = {
      {"one digit", 1'000'000, [](std::mt19937& g) { return std::to_string(g() % 10); }},
      {"long", 150'000, [](std::mt19937& g) { return std::to_string(g() % 100000) + ".123456789e-3"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 generator(7);
    std::string params;
    std::vector<std::string> written;
    for (size_t i = 0; i < c.count; ++i) {
      params += (i == 0 ? "" : ",");
      const std::string n = c.number(generator);
      params += n;
      if (i < 3 || i + 1 == c.count) written.push_back(n);
    }
    const std::string text = systemWithParams(params);
    params.clear();
    params.shrink_to_fit();
    const LoadedPeak loaded = loadCounting(text);
    ASSERT_EQ(loaded.system.output.size(), 1u);
    const std::vector<float>& read = loaded.system.output[0].mf[0].params;
    ASSERT_EQ(read.size(), c.count);
    EXPECT_EQ(read[0], std::stof(written[0]));
    EXPECT_EQ(read[2], std::stof(written[2]));
    EXPECT_EQ(read.back(), std::stof(written.back()));
    EXPECT_LT(loaded.peakGrowth, 5 * loaded.fileBytes)
        << "peak " << loaded.peakGrowth << " bytes for a file of " << loaded.fileBytes;
  }
}

}  // namespace
}  // namespace vondrel::tool
