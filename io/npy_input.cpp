// The .npy reader: the preamble, the header dictionary read as the Python literal it is, and the
// array data converted to a column-major single matrix.
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>

#include "io/matrix_input.h"
#include "io/text.h"

namespace vondrel::io {

static_assert(std::endian::native == std::endian::little, "the .npy reader and writer assume a little-endian host");

namespace {

constexpr size_t kMaxElements = 2147483647;
// Elements converted per step on the way in.
constexpr size_t kChunkElements = size_t{1} << 16;
// The longest header a .npy file may have.
constexpr size_t kMaxHeader = size_t{1} << 20;

[[noreturn]] void refuseNpy(const std::string& path, const std::string& message) {
  throw Error("vondrel:file:badNpy", path + ": " + message);
}

// Reads exactly `bytes` bytes or refuses the file.
void readExactly(std::istream& in, void* to, size_t bytes, const std::string& path, const char* what) {
  in.read(static_cast<char*>(to), static_cast<std::streamsize>(bytes));
  if (static_cast<size_t>(in.gcount()) != bytes) refuseNpy(path, std::string("the file ends inside ") + what);
}

// The header dictionary of a .npy file, read as the Python literal it is: a dict whose keys are
// strings and whose values are strings, True or False, or tuples of integers.
struct NpyHeader {
  std::string descr;
  std::optional<bool> fortranOrder;
  std::optional<std::vector<size_t>> shape;
  std::string shapeText;
};

// A reader of the header's literal, refusing what is not a dict of the three keys.
class HeaderParser {
 public:
  HeaderParser(std::string_view text, const std::string& path) : text_(text), path_(path) {}

  NpyHeader parse() {
    std::vector<std::string> seen;
    expect('{', "'{'");
    while (true) {
      skip();
      if (at('}')) {
        ++i_;
        break;
      }
      const std::string key = string();
      for (const std::string& k : seen)
        if (k == key) fail("names the key '" + key + "' twice");
      seen.push_back(key);
      expect(':', "':'");
      skip();
      value(key);
      skip();
      if (at(',')) {
        ++i_;
        continue;
      }
      expect('}', "',' or '}'");
      break;
    }
    skip();
    if (i_ != text_.size()) fail("goes on after its dict");
    return std::move(header_);
  }

 private:
  [[noreturn]] void fail(const std::string& what) { refuseNpy(path_, "the .npy header " + what); }
  bool at(char c) const { return i_ < text_.size() && text_[i_] == c; }
  void skip() {
    while (i_ < text_.size() && (text_[i_] == ' ' || text_[i_] == '\t' || text_[i_] == '\n' || text_[i_] == '\r')) ++i_;
  }
  void expect(char c, const char* what) {
    skip();
    if (!at(c)) fail(std::string("is not a Python dict literal (expected ") + what + ")");
    ++i_;
  }
  std::string string() {
    skip();
    if (!at('\'') && !at('"')) fail("is not a Python dict literal (expected a string)");
    const char quote = text_[i_++];
    std::string out;
    while (i_ < text_.size() && text_[i_] != quote) {
      if (text_[i_] == '\\') fail("holds an escaped character, which no .npy header needs");
      out += text_[i_++];
    }
    if (i_ >= text_.size()) fail("has a string without its closing quote");
    ++i_;
    return out;
  }
  void value(const std::string& key) {
    if (key == "descr") {
      header_.descr = string();
    } else if (key == "fortran_order") {
      if (text_.substr(i_, 4) == "True") header_.fortranOrder = true, i_ += 4;
      else if (text_.substr(i_, 5) == "False") header_.fortranOrder = false, i_ += 5;
      else fail("has a fortran_order that is neither True nor False");
    } else if (key == "shape") {
      shape();
    } else {
      fail("has the key '" + key + "'; only 'descr', 'fortran_order' and 'shape' belong there");
    }
  }
  void shape() {
    const size_t start = i_;
    expect('(', "'(' of the shape");
    std::vector<size_t> extents;
    while (true) {
      skip();
      if (at(')')) {
        ++i_;
        break;
      }
      size_t extent = 0;
      const auto [end, error] = std::from_chars(text_.data() + i_, text_.data() + text_.size(), extent);
      if (error != std::errc() || end == text_.data() + i_) fail("has a shape that is not a tuple of whole numbers");
      extents.push_back(extent);
      i_ = static_cast<size_t>(end - text_.data());
      skip();
      if (at(',')) ++i_;
      else if (!at(')')) fail("has a shape that is not a tuple of whole numbers");
    }
    header_.shape = std::move(extents);
    header_.shapeText = std::string(text_.substr(start, i_ - start));
  }

  std::string_view text_;
  const std::string& path_;
  size_t i_ = 0;
  NpyHeader header_;
};

// The header's text, after the magic and the version's length field.
std::string readHeaderText(std::istream& in, const std::string& path) {
  constexpr char kMagic[] = "\x93NUMPY";
  char preamble[8];
  readExactly(in, preamble, sizeof preamble, path, "the .npy preamble");
  if (std::memcmp(preamble, kMagic, 6) != 0) refuseNpy(path, "not a .npy file");
  const auto major = static_cast<uint8_t>(preamble[6]);
  size_t headerLength = 0;
  if (major == 1) {
    uint8_t b[2];
    readExactly(in, b, 2, path, "the .npy header");
    headerLength = b[0] | (size_t{b[1]} << 8);
  } else if (major == 2 || major == 3) {
    uint8_t b[4];
    readExactly(in, b, 4, path, "the .npy header");
    headerLength = b[0] | (size_t{b[1]} << 8) | (size_t{b[2]} << 16) | (size_t{b[3]} << 24);
  } else {
    refuseNpy(path, ".npy format version " + std::to_string(major) + " is not supported");
  }
  if (headerLength > kMaxHeader) refuseNpy(path, "the .npy header is too long");
  std::string header(headerLength, '\0');
  readExactly(in, header.data(), headerLength, path, "the .npy header");
  return header;
}

// What the array data is: the bytes of each element, the order, and the matrix's extents.
struct NpyLayout {
  size_t elementBytes = 0;
  bool fortran = false;
  size_t rows = 0, cols = 0;
};

NpyLayout layoutOf(const NpyHeader& parsed, const std::string& path) {
  NpyLayout layout;
  if (parsed.descr == "<f4") layout.elementBytes = 4;
  if (parsed.descr == "<f8") layout.elementBytes = 8;
  if (layout.elementBytes == 0)
    refuseNpy(path, "expected little-endian float32 or float64 elements ('<f4' or '<f8'), found " +
                        (parsed.descr.empty() ? std::string("no element type") : std::string("'").append(printable(parsed.descr)).append("'")));
  if (!parsed.fortranOrder) refuseNpy(path, "the .npy header has no fortran_order");
  if (!parsed.shape) refuseNpy(path, "the .npy header has no shape");
  const std::vector<size_t>& shape = *parsed.shape;
  if (shape.size() != 2)
    refuseNpy(path, "expected a 2-D array, found " + std::to_string(shape.size()) + " dimensions " + parsed.shapeText);
  layout.rows = shape[0];
  layout.cols = shape[1];
  if (layout.rows > kMaxElements || layout.cols > kMaxElements ||
      (layout.rows != 0 && layout.cols > kMaxElements / layout.rows))
    refuseNpy(path, "the array is too large for one matrix");
  layout.fortran = *parsed.fortranOrder;
  return layout;
}

// Element e of the file, in file order, read from `chunk` and converted to single; a finite
// double beyond single range (which would become an infinity) is refused, as in CSV.
float elementAt(const unsigned char* chunk, size_t i, size_t e, const NpyLayout& layout, const std::string& path) {
  float v;
  if (layout.elementBytes == 4) {
    std::memcpy(&v, chunk + i * 4, 4);
    return v;
  }
  double d;
  std::memcpy(&d, chunk + i * 8, 8);
  v = static_cast<float>(d);
  if (std::isinf(v) && std::isfinite(d)) {
    const size_t row = layout.fortran ? e % layout.rows : e / layout.cols;
    const size_t col = layout.fortran ? e / layout.rows : e % layout.cols;
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", d);
    refuseNpy(path, "row " + std::to_string(row + 1) + ", column " + std::to_string(col + 1) + ": " + text +
                        " is too large for single precision");
  }
  return v;
}

}  // namespace

Matrix readNpyMatrix(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error("vondrel:file:notFound", path + ": cannot open the input file");
  const NpyLayout layout = layoutOf(HeaderParser(readHeaderText(in, path), path).parse(), path);
  const size_t rows = layout.rows, cols = layout.cols, total = rows * cols;
  // The data must be in the file before the matrix is allocated: a few bytes of header must not
  // make the reader ask for gigabytes.
  const std::streampos dataStart = in.tellg();
  in.seekg(0, std::ios::end);
  const std::streamoff available = in.tellg() - dataStart;
  in.seekg(dataStart);
  if (!in || available < 0 || static_cast<size_t>(available) / layout.elementBytes < total)
    refuseNpy(path, "the file ends inside the array data");

  Matrix matrix;
  matrix.rows = static_cast<int32_t>(rows);
  matrix.cols = static_cast<int32_t>(cols);
  matrix.values.resize(total);
  float* out = matrix.values.data();
  if (layout.elementBytes == 4 && layout.fortran) {
    readExactly(in, out, total * sizeof(float), path, "the array data");
    return matrix;
  }
  // Element e of the file, in file order, goes to its column-major place.
  auto place = [&](size_t e) { return layout.fortran ? e : (e / cols) + (e % cols) * rows; };
  std::vector<unsigned char> chunk(kChunkElements * layout.elementBytes);
  for (size_t done = 0; done < total;) {
    const size_t n = std::min(kChunkElements, total - done);
    readExactly(in, chunk.data(), n * layout.elementBytes, path, "the array data");
    for (size_t i = 0; i < n; ++i) out[place(done + i)] = elementAt(chunk.data(), i, done + i, layout, path);
    done += n;
  }
  return matrix;
}

bool isNpyPath(std::string_view path) { return path.size() >= 4 && path.substr(path.size() - 4) == ".npy"; }

}  // namespace vondrel::io
