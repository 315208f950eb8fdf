// The build-time generator of the module's build properties: scans the module's sources for the
// functions they resolve and writes a C++ source holding the serialised, compressed structure
// array, the entry's source path, the host version and the build time.
//
// Usage: vondrel_build_properties --root DIR --entry FILE --list LIST --output OUT
//   DIR    the source tree; every other path is relative to it and is written that way
//   FILE   the core entry's source file (engine/vondrel.cpp)
//   LIST   a text file naming the module's source files, one a line
//   OUT    the C++ source to write
// The build time is the current time, or SOURCE_DATE_EPOCH (seconds since 1970) when set, so
// that a build can be repeated bit for bit.
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tools/build_properties/source_scan.h"
#include "boundary/host_runtime.h"
#include "runtime/runtime.h"
#include "runtime/serialized_array.h"

namespace {

using vondrel::HostClass;
using vondrel::runtime::Value;
using vondrel::runtime::ValuePtr;

// The twelve fields of one resolved function, in order.
const std::vector<std::string> kResolvedFields = {"context",     "lineNumber",  "name",        "dominantType",
                                                  "resolved",    "fileTimeLo",  "fileTimeHi",  "srcFileTimeLo",
                                                  "srcFileTimeHi", "FileCheckSum", "rhs",        "lhs"};
// The interface through which the host functions called by name resolve.
constexpr const char* kHostInterfaceFile = "boundary/host_runtime.h";
// The serial day number of 1 January 1970.
constexpr double kUnixEpochDay = 719529.0;
constexpr double kSecondsPerDay = 86400.0;

struct SourceFile {
  std::string path;  // relative to the source tree, with '/'
  std::string text;
  uint64_t modified = 0;  // nanoseconds since 1970
  uint32_t checksum = 0;  // CRC-32 of the bytes
};

[[noreturn]] void fail(const std::string& message) {
  std::cerr << "vondrel_build_properties: " << message << "\n";
  std::exit(1);
}

SourceFile readSource(const std::string& root, const std::string& path) {
  const std::string full = root + "/" + path;
  std::ifstream in(full, std::ios::binary);
  if (!in) fail("cannot read " + path);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  struct stat st {};
  if (stat(full.c_str(), &st) != 0) fail("cannot stat " + path);
  SourceFile file;
  file.path = path;
  file.text = bytes.str();
  file.modified = static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000000u + static_cast<uint64_t>(st.st_mtim.tv_nsec);
  file.checksum = static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(file.text.data()), static_cast<uInt>(file.text.size())));
  return file;
}

ValuePtr count(int32_t n) { return n < 0 ? Value::make(HostClass::Double, {0, 0}) : Value::doubleScalar(n); }
ValuePtr low(uint64_t v) { return Value::doubleScalar(static_cast<double>(v & 0xffffffffu)); }
ValuePtr high(uint64_t v) { return Value::doubleScalar(static_cast<double>(v >> 32)); }

// The 1 x n structure array of every function the files resolve, file by file in path order.
ValuePtr resolvedFunctions(const std::vector<SourceFile>& files) {
  uint64_t interfaceModified = 0;
  for (const SourceFile& f : files) {
    if (f.path == kHostInterfaceFile) interfaceModified = f.modified;
  }
  struct Row {
    const SourceFile* file;
    vondrel::build::ResolvedReference ref;
  };
  std::vector<Row> rows;
  for (const SourceFile& f : files) {
    for (vondrel::build::ResolvedReference& ref : vondrel::build::scanSource(f.text)) rows.push_back({&f, std::move(ref)});
  }
  ValuePtr array = Value::structure({1, static_cast<int32_t>(rows.size())}, kResolvedFields);
  for (size_t e = 0; e < rows.size(); ++e) {
    const SourceFile& f = *rows[e].file;
    const vondrel::build::ResolvedReference& ref = rows[e].ref;
    const bool byHost = ref.resolved.rfind("host:", 0) == 0;
    const uint64_t resolvedModified = byHost ? interfaceModified : 0;
    const std::string context = ref.function.empty() ? f.path : f.path + ">" + ref.function;
    const ValuePtr values[] = {Value::charRow(context),
                               Value::doubleScalar(ref.line),
                               Value::charRow(ref.name),
                               Value::charRow(ref.dominantType),
                               Value::charRow(ref.resolved),
                               low(f.modified),
                               high(f.modified),
                               low(resolvedModified),
                               high(resolvedModified),
                               Value::doubleScalar(f.checksum),
                               count(ref.rhs),
                               count(ref.lhs)};
    for (size_t k = 0; k < kResolvedFields.size(); ++k) array->setField(e, kResolvedFields[k], values[k]);
  }
  return array;
}

// "engine/vondrel.cpp" -> "engine\vondrel\core\vondrel.cpp".
std::string entrySourcePath(const std::string& entry) {
  const size_t slash = entry.rfind('/');
  std::string dir = slash == std::string::npos ? "" : entry.substr(0, slash);
  std::replace(dir.begin(), dir.end(), '/', '\\');
  const std::string base = slash == std::string::npos ? entry : entry.substr(slash + 1);
  return (dir.empty() ? "" : dir + "\\") + "vondrel\\core\\" + base;
}

double buildTimeStamp() {
  double seconds = static_cast<double>(std::time(nullptr));
  if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch != nullptr && *epoch != '\0') {
    char* end = nullptr;
    const long long v = std::strtoll(epoch, &end, 10);
    if (*end != '\0' || v < 0) fail("SOURCE_DATE_EPOCH is not a count of seconds");
    seconds = static_cast<double>(v);
  }
  return kUnixEpochDay + seconds / kSecondsPerDay;
}

// A C++ string literal of plain text, backslashes and quotes escaped.
std::string literal(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> options;
  for (int i = 1; i + 1 < argc; i += 2) options[argv[i]] = argv[i + 1];
  for (const char* required : {"--root", "--entry", "--list", "--output"}) {
    if (options.count(required) == 0) fail(std::string("missing ") + required);
  }
  const std::string root = options["--root"];

  std::vector<std::string> paths;
  std::ifstream list(options["--list"]);
  if (!list) fail("cannot read the source list");
  for (std::string line; std::getline(list, line);) {
    if (!line.empty()) paths.push_back(line);
  }
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  std::vector<SourceFile> files;
  for (const std::string& p : paths) files.push_back(readSource(root, p));

  try {
    const std::vector<uint8_t> bytes = vondrel::runtime::serializeValue(*resolvedFunctions(files));
    const std::vector<std::string> chunks = vondrel::runtime::hexChunks(vondrel::runtime::compressBytes(bytes));
    // The stored list must read back as the same value.
    std::vector<const char*> texts;
    for (const std::string& chunk : chunks) texts.push_back(chunk.c_str());
    if (vondrel::runtime::serializeValue(*vondrel::runtime::decodeStoredValue(texts.data(), bytes.size())) != bytes) {
      fail("the stored list does not read back as the structure array written");
    }

    const unsigned major = vondrel::kHostReleaseCode >> 16;
    const unsigned minor = vondrel::kHostReleaseCode & 0xffffu;
    char timeStamp[40];
    std::snprintf(timeStamp, sizeof timeStamp, "%.17g", buildTimeStamp());

    std::ostringstream out;
    out << "// Generated when the module is built: the description of this build (see\n"
        << "// host/build_properties.h). Do not edit.\n"
        << "#include \"host/build_properties.h\"\n\n"
        << "namespace vondrel::build {\n\n"
        << "const char kHostVersion[] = \"" << major << "." << minor << "\";\n"
        << "const char kEntrySourcePath[] = " << literal(entrySourcePath(options["--entry"])) << ";\n"
        << "const double kBuildTimeStamp = " << timeStamp << ";\n"
        << "const size_t kResolvedFunctionsByteCount = " << bytes.size() << ";\n"
        << "const char* const kResolvedFunctionsChunks[] = {\n";
    for (const std::string& chunk : chunks) out << "    \"" << chunk << "\",\n";
    out << "};\n\n}  // namespace vondrel::build\n";

    const std::string output = options["--output"];
    std::ofstream file(output, std::ios::binary | std::ios::trunc);
    file << out.str();
    if (!file) fail("cannot write " + output);
  } catch (const vondrel::runtime::HostError& e) {
    fail(e.message());
  }
  return 0;
}
