// The JSON system-file loader: a file or a text read into a description (formats/json_text.h
// tells how), with the defaults of the system's type.
#include "formats/system_file.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <new>

#include "formats/description.h"
#include "formats/json_text.h"
#include "io/text.h"

namespace vondrel::formats {

MethodNames defaultMethods(std::string_view type) {
  if (type == kMamdaniType) return {"min", "max", "centroid", "min", "max"};
  return {"prod", "probor", "wtaver", "prod", "sum"};
}

SystemDescription parseSystemText(std::string_view text, const std::string& sourceName) {
  if (const std::string_view encoding = io::foreignEncoding(text); !encoding.empty())
    throw Error("vondrel:file:encoding", sourceName + ": the file is " + std::string(encoding) +
                                                 "; save it as UTF-8 without a byte-order mark");
  const json::JsonTree tree = json::parseTree(text, sourceName);
  return json::readSystem(sourceName, text, tree);
}

namespace {

// The whole file in one string of its size (a stream into a string would hold up to three
// copies of the text while it grows); a file whose size is not known (a pipe) is read in pieces.
std::string readWhole(std::ifstream& in, const std::string& path) {
  std::string content;
  std::error_code error;
  const auto size = std::filesystem::is_regular_file(path, error) ? std::filesystem::file_size(path, error) : 0;
  if (!error && size > 0) {
    content.resize(static_cast<size_t>(size));
    in.read(content.data(), static_cast<std::streamsize>(content.size()));
    content.resize(static_cast<size_t>(in.gcount()));
    if (in.bad()) throw Error("vondrel:file:notFound", path + ": cannot read the system file");
    if (!in.eof()) in.clear();
  }
  std::array<char, 65536> piece;
  while (in.read(piece.data(), piece.size()) || in.gcount() > 0)
    content.append(piece.data(), static_cast<size_t>(in.gcount()));
  if (in.bad()) throw Error("vondrel:file:notFound", path + ": cannot read the system file");
  return content;
}

}  // namespace

std::string readSystemFileText(const std::string& path) {
  if (std::error_code error; std::filesystem::is_directory(path, error))
    throw Error("vondrel:file:notFound", path + ": is a directory, not a system file");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error("vondrel:file:notFound", path + ": cannot open the system file");
  try {
    return readWhole(in, path);
  } catch (const std::bad_alloc&) {
    // Running out of memory while reading is a property of the file (its size), not a fault.
    throw Error("vondrel:file:outOfMemory", path + ": not enough memory to read the system file");
  }
}

SystemDescription loadSystemFile(const std::string& path) {
  const std::string content = readSystemFileText(path);
  try {
    return parseSystemText(content, path);
  } catch (const std::bad_alloc&) {
    throw Error("vondrel:file:outOfMemory", path + ": not enough memory to read the system file");
  }
}

}  // namespace vondrel::formats
