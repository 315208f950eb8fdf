// A stand-alone main for the fuzzing harnesses when they are built without libFuzzer: runs the
// harness once on every file named on the command line and on every file in every directory
// named there (in name order), so the seed corpus and the recorded crashes replay as a test.
// "--address-space-mb=N" first caps the process's address space, so that an input that makes
// a reader allocate far more than it holds fails here as under libFuzzer's memory limit (not
// under AddressSanitizer, which reserves its shadow memory beyond any such cap).
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"

// A harness may set itself up once before the first input, as under libFuzzer.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

std::vector<uint8_t> readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot open %s\n", path.c_str());
    std::exit(2);
  }
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

constexpr std::string_view kAddressSpaceOption = "--address-space-mb=";

void capAddressSpace(std::string_view megabytes) {
  if (kAddressSanitizer) return;
  const rlim_t bytes = std::stoull(std::string(megabytes)) << 20;
  const rlimit limit = {bytes, bytes};
  if (setrlimit(RLIMIT_AS, &limit) != 0) {
    std::perror("setrlimit");
    std::exit(2);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
  std::vector<std::filesystem::path> files;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]).starts_with(kAddressSpaceOption)) {
      capAddressSpace(std::string_view(argv[i]).substr(kAddressSpaceOption.size()));
      continue;
    }
    const std::filesystem::path path = argv[i];
    if (std::filesystem::is_directory(path)) {
      std::vector<std::filesystem::path> inDirectory;
      for (const auto& entry : std::filesystem::directory_iterator(path))
        if (entry.is_regular_file()) inDirectory.push_back(entry.path());
      std::sort(inDirectory.begin(), inDirectory.end());
      files.insert(files.end(), inDirectory.begin(), inDirectory.end());
    } else if (std::filesystem::is_regular_file(path)) {
      files.push_back(path);
    } else {
      std::fprintf(stderr, "no such file or directory: %s\n", path.c_str());
      return 2;
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "usage: %s FILE|DIRECTORY...  (no inputs found)\n", argv[0]);
    return 2;
  }
  for (const std::filesystem::path& file : files) {
    std::fprintf(stderr, "input %s\n", file.c_str());
    const std::vector<uint8_t> bytes = readFile(file);
    // An exact-size copy, so that a read past the input shows under the sanitizers.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes.size()]);
    std::copy(bytes.begin(), bytes.end(), copy.get());
    LLVMFuzzerTestOneInput(copy.get(), bytes.size());
  }
  std::fprintf(stderr, "%zu inputs ran\n", files.size());
  return 0;
}
