// Tests of numbers as text and of matrix files: single-precision reading, shortest printing,
// CSV and .npy input, CSV, JSON and .npy output.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include "io/float_text.h"
#include "io/matrix_input.h"
#include "io/matrix_output.h"
#include "io/output_file.h"
#include "io/text.h"

namespace vondrel::io {
namespace {

// Checks the conversion of numbers and matrices to and from text and bytes, mostly through tables
// of cases that a loop runs one by one. Small helpers carry the comparisons: rowMajor and matrix
// translate between the order a case is written in and the column-major storage, and
// expectSameBits compares the results. For CSV, the streaming reader is pinned by literal
// expectations, then serves as the reference for the threaded one. Tests that need real files
// share the TempDir fixture under several alias names, and the atomic-write tests count its
// directory entries to detect leftovers. Refusals are checked by catching Error and comparing its
// identifier, usually with its message.
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Comparing bits tells -0 from 0, which compare equal as floats.
uint32_t bitsOf(float v) { return std::bit_cast<uint32_t>(v); }

// The elements of a single matrix, row by row.
std::vector<float> rowMajor(const Matrix& m) {
  // Element (i, j) is stored at i + j * rows, so in a 2 x 3 matrix the last element (1, 2) is at 1
  // + 2 * 2 = 5.
  std::vector<float> out;
  for (int32_t i = 0; i < m.rows; ++i)
    for (int32_t j = 0; j < m.cols; ++j) out.push_back(m.values.data()[i + j * m.rows]);
  return out;
}

// Any NaN matches any other NaN, whatever its payload or sign; all other values must agree in
// every bit. The size check is an ASSERT because the loop indexes both vectors; in a helper it
// ends the helper, not the calling test.
void expectSameBits(const std::vector<float>& actual, const std::vector<float>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i) {
    if (std::isnan(expected[i])) {
      EXPECT_TRUE(std::isnan(actual[i])) << "element " << i;
    } else {
      EXPECT_EQ(bitsOf(actual[i]), bitsOf(expected[i])) << "element " << i << ": " << actual[i];
    }
  }
}

// Builds a matrix from values listed as they are read on paper. byRow must hold at least rows *
// cols values, since it is indexed without a check.
Matrix matrix(int32_t rows, int32_t cols, const std::vector<float>& byRow) {
  Matrix m{rows, cols, std::vector<float>(static_cast<size_t>(rows) * static_cast<size_t>(cols))};
  // Moves byRow[i * cols + j] to slot i + j * rows. With 2 rows and 3 columns, the first value of
  // the second row is byRow[3] and lands in slot 1.
  for (int32_t i = 0; i < rows; ++i)
    for (int32_t j = 0; j < cols; ++j) m.values[static_cast<size_t>(i + j * rows)] = byRow[static_cast<size_t>(i * cols + j)];
  return m;
}

// Gives a test an empty directory of its own and removes it afterwards. The aliases made of it
// below give each group of tests its own suite name. The test's name is part of the directory
// name, so tests of one run that have different names do not share files.
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("vondrel-matrix-io-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // An interrupted run may have left a directory of the same name. Its files would upset the
    // tests that count directory entries.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  std::filesystem::path dir_;
};

// --- numbers as text ---------------------------------------------------------------------------

TEST(FloatText, ReadsTheDecimalTextStraightToSingle) {
  struct Case {
    const char* text;
    float expected;
  };
  // Just above 1, singles are 2^-23 apart, so the midpoint to the next one is 1 + 2^-24 =
  // 1.000000059604644775390625. The two long texts lie a hair above and below it and must round to
  // different sides. Text too small for a single is still ok and gives a zero, while text too
  // large is refused in the next test.
  const Case cases[] = {
      {"0.1", 0x1.99999ap-4f},
      // Through double this text would round to 1 + 2^-24 and then, a tie, to 1.
      {"1.0000000596046447753906250000000001", 0x1.000002p+0f},
      {"1.0000000596046447753906249999999999", 0x1p+0f},
      {"-0", -0.0f},
      {"+2.5", 2.5f},
      {"5.", 5.0f},
      {".5", 0.5f},
      {"3.4028235e38", 0x1.fffffep+127f},
      {"8e-46", 0x1p-149f},        // rounds up to the smallest subnormal
      {"1e-50", 0.0f},             // too small: a zero of the text's sign
      {"-1e-50", -0.0f},
      {"10e-9223372036854775807", 0.0f},  // an exponent at the limit of its type
      {"-0.01e-9223372036854775807", -0.0f},
      {"12345e-55", 0.0f},         // small although its digits stand before the point
      {"0.000001e-40", 0.0f},
      {"1e-99999999999999999999", 0.0f},
      {"NAN", kNaN},
      {"nan", kNaN},
      {"-inf", -kInf},
      {"Infinity", kInf},
  };
  for (const Case& c : cases) {
    const ParsedFloat parsed = parseFloat(c.text);
    ASSERT_EQ(parsed.status, FloatTextStatus::ok) << c.text;
    // Compares bits so that "-1e-50" giving +0 would fail.
    expectSameBits({parsed.value}, {c.expected});
  }
}

TEST(FloatText, RefusesTextThatIsNotOneNumber) {
  // The whole text has to be the number: blanks around it are refused here, not skipped, and so is
  // hexadecimal notation.
  for (const char* text : {"", "+", "-", "+-1", "++1", "1,", " 1", "1 ", "0x1p3", "1e", "abc", "1.2.3", "--1"})
    EXPECT_EQ(parseFloat(text).status, FloatTextStatus::invalid) << '"' << text << '"';
  // The largest single is about 3.40282347e38, and the midpoint beyond it about 3.40282357e38. So
  // 3.4028235e38 above still rounds down to the largest, while 3.4028236e38 is out of range.
  // "0.0001e43" is 1e39, too large although its digits start with zeros.
  for (const char* text : {"1e39", "-3.4028236e38", "0.0001e43", "123456789012345678901234567890123456789012",
                           "1e99999999999999999999", "10e9223372036854775807", "0.1e9223372036854775807"})
    EXPECT_EQ(parseFloat(text).status, FloatTextStatus::outOfRange) << text;
}

TEST(FloatText, PrintsTheShortestTextThatReadsBack) {
  struct Case {
    float value;
    const char* text;
  };
  // The shorter of plain and exponent notation is expected: 1e8 takes 5 characters as "1e+08"
  // against 9 digits, while 16777216 is shorter written out. One third needs all eight digits,
  // because 0.3333333 reads back as a different single. The sign of a NaN is dropped, that of a
  // zero is kept.
  const Case cases[] = {{0.1f, "0.1"},       {1e8f, "1e+08"},         {-0.0f, "-0"},   {0x1p-149f, "1e-45"},
                        {1.0f / 3, "0.33333334"}, {16777216.0f, "16777216"}, {2.5f, "2.5"}, {kNaN, "NaN"},
                        {-kNaN, "NaN"},      {kInf, "Inf"},           {-kInf, "-Inf"}};
  for (const Case& c : cases) EXPECT_EQ(floatText(c.value), c.text);
}

TEST(FloatText, EveryPrintedValueReadsBackToTheSameBits) {
  std::mt19937 random(7);
  for (int i = 0; i < 100000; ++i) {
    // Raw 32-bit patterns reach subnormals, infinities and NaNs as well as ordinary values, which
    // random numbers from a range would hardly do.
    const float v = std::bit_cast<float>(static_cast<uint32_t>(random()));
    const std::string text = floatText(v);
    const ParsedFloat back = parseFloat(text);
    // Holds for non-finite values too, so the words floatText prints for them must be ones that
    // parseFloat accepts.
    ASSERT_EQ(back.status, FloatTextStatus::ok) << text;
    if (std::isnan(v)) {
      EXPECT_TRUE(std::isnan(back.value));
    } else {
      ASSERT_EQ(bitsOf(back.value), bitsOf(v)) << text;
    }
  }
}

// --- CSV input ---------------------------------------------------------------------------------

Matrix readCsvText(const std::string& text) {
  std::istringstream in(text);
  // The text comes from memory; "data.csv" is just the name that the refusal messages begin with.
  return readCsvMatrix(in, "data.csv");
}

TEST(CsvInput, ReadsRowsWithAnySeparatorIntoAColumnMajorSingleMatrix) {
  struct Case {
    const char* text;
    int32_t rows, cols;
    std::vector<float> byRow;
  };
  const Case cases[] = {
      {"1,2,3\n4,5,6\n", 2, 3, {1, 2, 3, 4, 5, 6}},
      {"1 2\t3\n  4   5 6  \n", 2, 3, {1, 2, 3, 4, 5, 6}},
      {"1 , 2,3\r\n4,\t5 ,6\r\n", 2, 3, {1, 2, 3, 4, 5, 6}},
      {"x1,x2\n0.1,-0\n", 1, 2, {0x1.99999ap-4f, -0.0f}},              // a header of names
      {"\n\n\"a\" \"b\"\n\n1 2\n\n3 4", 2, 2, {1, 2, 3, 4}},             // blank lines, no final newline
      {"nan,INF,-Inf,+7\n", 1, 4, {kNaN, kInf, -kInf, 7}},
      {"1.0000000596046447753906250000000001\n", 1, 1, {0x1.000002p+0f}},
      {"", 0, 0, {}},
      {"name,other\n", 0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Matrix m = readCsvText(c.text);
    ASSERT_EQ(m.rows, c.rows);
    // The column count of a table without rows is not checked: "name,other" names two columns, yet
    // its case lists 0.
    if (c.rows > 0) {
      ASSERT_EQ(m.cols, c.cols);
    }
    expectSameBits(rowMajor(m), c.byRow);
  }
  // Storage is column-major: the gateway takes the buffer as it is.
  const Matrix m = readCsvText("1,2,3\n4,5,6\n");
  expectSameBits(std::vector<float>(m.values.data(), m.values.data() + 6), {1, 4, 2, 5, 3, 6});
}

TEST(CsvInput, RefusesAMalformedLineWithItsNumber) {
  struct Case {
    // A view with a length, because two of the cases contain a NUL byte, at which a plain C string
    // would end.
    std::string_view text;
    const char* message;
  };
  const Case cases[] = {
      {"1,2\n3,x\n", "data.csv, line 2: field 2 \"x\" is not a number"},
      {"a,b\n1,2\n3\n", "data.csv, line 3: 1 field, expected 2 as in line 2"},
      {"1,2\n\n3,4,5\n", "data.csv, line 3: 3 fields, expected 2 as in line 1"},
      {"1,,2\n", "data.csv, line 1: field 2 is empty"},
      {"1,2,\n", "data.csv, line 1: field 3 is empty"},
      {",1,2\n", "data.csv, line 1: field 1 is empty"},
      {"1,2\nx,y\n", "data.csv, line 2: field 1 \"x\" is not a number"},  // only the first line may be a header
      {"1e39 2\n", "data.csv, line 1: field 1 \"1e39\" is too large for single precision"},
      {"1;2\n", "data.csv, line 1: field 1 \"1;2\" is not a number; the line looks separated by semicolons: separate "
                 "the numbers with commas or blanks, and write decimals with a point"},
      // An unclosed quote is said to be one, not taken for a header name or a short row.
      {"\"5,5\n", "data.csv, line 1: field 1 opens a double quote that the line does not close"},
      {"a,b\n\"5,5\n", "data.csv, line 2: field 1 opens a double quote that the line does not close"},
      {"1,2\n3,\"4\n", "data.csv, line 2: field 2 opens a double quote that the line does not close"},
      // A NUL byte in a field is not a sign of UTF-16.
      {std::string_view("1\0,2\n", 5), "data.csv, line 1: field 1 \"1\\x00\" holds a NUL byte, which no text holds"},
      {std::string_view("1,2\n3,4\0\n", 9), "data.csv, line 2: field 2 \"4\\x00\" holds a NUL byte, which no text holds"},
  };
  for (const Case& c : cases) {
    try {
      // The table is dropped: a return is already the failure, and the next line reports it.
      readCsvText(std::string(c.text));
      ADD_FAILURE() << "accepted " << printable(c.text);
    } catch (const Error& e) {
      EXPECT_EQ(e.identifier(), "vondrel:file:badCsv");
      EXPECT_EQ(e.message(), c.message);
    }
  }
}

// What a CSV reader made of a text: the table, or its refusal.
struct CsvOutcome {
  std::string error;  // "identifier: message", or empty
  bool hasHeader = false, bytesRead = false;
  std::vector<std::string> header;
  std::vector<std::pair<size_t, size_t>> runStarts;
  int32_t rows = 0, cols = 0;
  // Bits rather than floats, so that == on the vectors works for NaN and separates -0 from 0. This
  // is stricter than expectSameBits: two readers must also produce the same NaN pattern.
  std::vector<uint32_t> bits;  // column-major
  std::vector<std::pair<size_t, std::vector<std::string>>> text;  // the columns kept as text
};

// Turns a read into a plain value, so that a table and a refusal can be compared in the same way.
// When read throws an Error, nothing has been copied yet and the other fields keep their defaults.
// Other exceptions pass through to the test.
template <class Read>
CsvOutcome outcomeOf(const Read& read) {
  CsvOutcome o;
  try {
    const InputTable t = read();
    o.hasHeader = t.hasHeader;
    o.bytesRead = t.bytesRead;
    o.header = t.header;
    o.runStarts = t.runStarts;
    o.rows = t.matrix.rows;
    // Readers may report different column counts for a table without rows, so the count is taken
    // as 0 there and the comparison ignores it.
    o.cols = o.rows == 0 ? 0 : t.matrix.cols;
    // Runs through the storage itself, so a difference in layout shows up as well as one in
    // values.
    for (int32_t e = 0; e < o.rows * o.cols; ++e) o.bits.push_back(bitsOf(t.matrix.values.data()[e]));
    for (const TextColumn& c : t.textColumns) o.text.emplace_back(c.index, c.values);
  } catch (const Error& e) {
    o.error = e.identifier() + ": " + e.message();
  }
  return o;
}

// The threaded reader gives what the streaming one gives, for every block size (from one byte,
// which cuts at every line) and thread count.
void expectSameAsStreamed(const std::string& text, const std::vector<std::string>& keep = {}) {
  std::istringstream in(text);
  // The streamed result is the reference even when it is a refusal: the threaded reader must then
  // fail with the same identifier and message, line number included.
  const CsvOutcome expected = outcomeOf([&] { return readCsvTable(in, "data.csv", keep); });
  // The small sizes move the cuts to different places in the text; the last, 1 MiB, is larger than
  // any text passed in here and leaves it in one block.
  for (const size_t block : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{64}, size_t{1} << 20}) {
    for (const int threads : {1, 3}) {
      SCOPED_TRACE("block " + std::to_string(block) + ", " + std::to_string(threads) + " threads: " +
                   printable(text.substr(0, 60)));
      const CsvOutcome actual = outcomeOf([&] { return readCsvBuffer(text, "data.csv", threads, block, keep); });
      EXPECT_EQ(actual.error, expected.error);
      EXPECT_EQ(actual.hasHeader, expected.hasHeader);
      EXPECT_EQ(actual.bytesRead, expected.bytesRead);
      EXPECT_EQ(actual.header, expected.header);
      EXPECT_EQ(actual.runStarts, expected.runStarts);
      EXPECT_EQ(actual.rows, expected.rows);
      EXPECT_EQ(actual.cols, expected.cols);
      EXPECT_EQ(actual.bits, expected.bits);
      EXPECT_EQ(actual.text, expected.text);
    }
  }
}

TEST(CsvInput, ThreadedReaderAgreesWithTheStreamingOne) {
  // No outcome is written down here, just agreement between the readers. Some literals are split
  // on purpose: in "\xBF" "a" the letter would otherwise be read as part of the hex escape, and in
  // "\0" "2" the digit as part of an octal one. The last two entries give their length because
  // they contain NUL bytes.
  const std::string cases[] = {
      "",
      "\n\n  \n",
      "x,y\n",
      "1,2,3\n4,5,6\n7,8,9",
      "\xEF\xBB\xBF" "a,b\r\n1,2\r\n3,4\r\n",
      "\xEF\xBB\xBF" "1 2\n",
      "\"a\" \"b\"\n\n1 2\n\n\n3 4\r5 6\r\r7 8\r",
      "a\r\r\n1\r\n\r\n2\n\r3\r",
      "  1 ,\t2\n 3,4  \n\t\n5 6\f\n",
      "nan,INF\n-inf,+7\n1e-46,0x1p3\n",
      "\"1\",\"2\"\n\"3\",\"4\"\n",
      "a,\"b\nc\",d\n1,2,3\n",
      // Refusals: the first refused row wins, wherever the blocks start.
      "1,2\n3,4\n5,6\n7\n9,10\n11\n",
      "1,2\n3,4\n5,6\n7,8\n9,x\n11,12,13\n",
      "1,2\n3,4\n\n\n5,,6\n",
      "1,2\n3,4\n5,6\n1e39,1\n",
      "a,b\n1,2,3\n4,5\n",
      "a,b\n\n1,2\n3\n",
      "1,2\nx,y\n",
      "1;2\n3;4\n",
      "1,2\n3,4,\n",
      "1,2\n3,\"4\n",
      std::string("\xFF\xFE" "1\0,\0" "2\0\n\0", 10),
      std::string("1,2\n\0,3\n", 8),
  };
  for (const std::string& text : cases) expectSameAsStreamed(text);
}

// Columns kept as text: their fields as written (a quoted one's content), NaN in the matrix for
// one that is not a number, refused only when the column itself does not exist.
TEST(CsvInput, KeptColumnsHoldTheirFieldsAsText) {
  const std::string text = "id,x,note\nA17,1,\"a, b\"\n\n2,2,\"say \"\"hi\"\"\"\nB,3,-\n";
  std::istringstream in(text);
  // A kept column is asked for by its header name or by its number counted from 1, while the index
  // in the result counts from 0. The result follows the order of the request, so "note" (index 2)
  // comes before "1" (index 0).
  const InputTable t = readCsvTable(in, "data.csv", {"note", "1"});
  ASSERT_EQ(t.textColumns.size(), 2u);
  EXPECT_EQ(t.textColumns[0].index, 2u);
  // The comma inside quotes does not split the field, and a doubled quote inside quotes stands for
  // one.
  EXPECT_EQ(t.textColumns[0].values, (std::vector<std::string>{"a, b", "say \"hi\"", "-"}));
  EXPECT_EQ(t.textColumns[1].index, 0u);
  EXPECT_EQ(t.textColumns[1].values, (std::vector<std::string>{"A17", "2", "B"}));
  // The matrix still has all three columns. With 3 rows, values[0] is "A17", which is no number,
  // values[1] is the "2" below it, and values[3] is the first entry of column x. The blank line
  // does not count as a row.
  EXPECT_TRUE(std::isnan(t.matrix.values[0]));
  EXPECT_EQ(t.matrix.values[1], 2.0f);
  EXPECT_EQ(t.matrix.values[3], 1.0f);
  expectSameAsStreamed(text, {"note", "1"});
  // Keeping a column as text excuses fields that are not numbers, not a missing field.
  expectSameAsStreamed("1,a\n2,b\n3\n", {"2"});  // a short row is still refused
  expectSameAsStreamed("x,y\n1,2\n", {"z"});       // no such column
  expectSameAsStreamed("1,2\n", {"3"});
}

TEST(CsvInput, ThreadedReaderAgreesOnManyRowsWithLateRefusals) {
  // A few hundred rows with every kind of line end and blank lines, then the same with one
  // refused row placed early, in the middle and on the last line.
  std::mt19937 random(7);
  std::string text = "in1,in2,in3\n";
  // Byte offset of each row's start, so that a line inserted there falls between two rows and not
  // inside one.
  std::vector<size_t> lineStarts;
  // The last ending adds trailing blanks to the row and then a line holding nothing but a tab,
  // which must count as blank.
  const char* ends[] = {"\n", "\r\n", "\r", "\n\n", " \r\n\t\n"};
  for (int row = 0; row < 400; ++row) {
    lineStarts.push_back(text.size());
    for (int j = 0; j < 3; ++j) {
      if (j) text += random() % 2 ? "," : " ";
      text += std::to_string(static_cast<int>(random() % 20000) - 10000) + "." + std::to_string(random() % 1000);
    }
    text += ends[random() % 5];
  }
  expectSameAsStreamed(text);
  for (const size_t at : {size_t{3}, size_t{200}, size_t{399}}) {
    std::string bad = text;
    bad.insert(lineStarts[at], "1,2\n");  // a row of two fields
    std::string worse = bad;
    // The 4 is the length of "1,2\n", inserted before this point, which shifted all later offsets.
    // For at = 399 the minimum keeps the index on the last row, and the second bad row goes
    // directly after the first. The refusal reported must remain the one for the earlier row.
    worse.insert(lineStarts[std::min<size_t>(at + 50, 399)] + 4, "7,x,9\n");  // a later refusal too
    expectSameAsStreamed(bad);
    expectSameAsStreamed(worse);
  }
}

using CsvFiles = TempDir;

TEST_F(CsvFiles, ALargeFileReadWithThreadsGivesTheOneThreadTable) {
  // Over the size from which several threads read a file, once whole and once refused near
  // its end.
  std::string text = "a,b\r\n";
  // Grows the text until it is past the threshold, however large that is. After every thousandth
  // row, starting with i = 999, an additional blank line follows.
  for (int i = 0; text.size() < kParallelCsvBytes + 4096; ++i)
    text += std::to_string(i) + ".25," + std::to_string(-i) + (i % 1000 == 999 ? "\r\n\r\n" : "\r\n");
  for (const bool refused : {false, true}) {
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before it is read. The + binds tighter than <<, so the extra rows are joined to the
    // text first. In the refused text "3,x" is the last row but one.
    std::ofstream(path("big.csv"), std::ios::binary) << text + (refused ? "1,2\n3,x\n4,5\n" : "");
    const CsvOutcome one = outcomeOf([&] { return readInputTable(path("big.csv"), 1); });
    // Makes sure the reference itself is what this round is meant to test; otherwise two
    // unexpected refusals could agree and pass.
    EXPECT_EQ(one.error.empty(), !refused) << one.error;
    for (const int threads : {0, 4}) {
      SCOPED_TRACE(threads);
      const CsvOutcome many = outcomeOf([&] { return readInputTable(path("big.csv"), threads); });
      EXPECT_EQ(many.error, one.error);
      EXPECT_EQ(many.header, one.header);
      EXPECT_EQ(many.runStarts, one.runStarts);
      EXPECT_EQ(many.rows, one.rows);
      EXPECT_EQ(many.bits, one.bits);
    }
  }
}

// --- .npy input and output -----------------------------------------------------------------------

// A .npy file with the given header dictionary and data bytes (format 1.0).
std::string npyBytes(const std::string& dictionary, const void* data, size_t bytes) {
  // Ten bytes precede the header: six of magic, two of version, two of length. Blanks fill it up
  // so that all of this with the final newline is a multiple of 64. A dictionary of 59 characters
  // gives 10 + 59 + 1 = 70, so 58 blanks are added, the header becomes 118 bytes and the data
  // starts at 128.
  std::string header = dictionary;
  while ((10 + header.size() + 1) % 64 != 0) header += ' ';
  header += '\n';
  std::string out = "\x93NUMPY";
  out += '\x01';
  // Added as a single character, because a NUL inside a literal would end the string there.
  out += '\x00';
  // The length goes out low byte first and counts the blanks and the newline. Two bytes hold at
  // most 65535, far more than the dictionaries used here.
  out += static_cast<char>(header.size() & 0xff);
  out += static_cast<char>(header.size() >> 8);
  out += header;
  out.append(static_cast<const char*>(data), bytes);
  return out;
}

using NpyFiles = TempDir;

TEST_F(NpyFiles, ReadsFloat32AndFloat64InBothOrders) {
  const float f4[] = {1, 2, 3, 4, 5, 6};
  const double f8[] = {0.1, 2, 3, 4, 5, 6};
  struct Case {
    std::string dictionary;
    const void* data;
    size_t bytes;
    std::vector<float> byRow;  // of the 2 x 3 matrix
  };
  // The same six numbers are read in both orders: in Fortran order they fill the columns first, so
  // the first row is 1, 3, 5. The dictionaries also vary the order of keys, the kind of quotes and
  // the trailing commas, none of which may matter.
  const Case cases[] = {
      {"{'descr': '<f4', 'fortran_order': False, 'shape': (2, 3), }", f4, sizeof f4, {1, 2, 3, 4, 5, 6}},
      {"{'descr': '<f4', 'fortran_order': True, 'shape': (2, 3), }", f4, sizeof f4, {1, 3, 5, 2, 4, 6}},
      {"{'descr': '<f8', 'fortran_order': False, 'shape': (2, 3), }", f8, sizeof f8, {0x1.99999ap-4f, 2, 3, 4, 5, 6}},
      {"{'fortran_order': True, 'shape': (2,3), 'descr': '<f8'}", f8, sizeof f8, {0x1.99999ap-4f, 3, 5, 2, 4, 6}},
      {"{\"descr\": \"<f4\", \"fortran_order\": False, \"shape\": (2, 3,)}", f4, sizeof f4, {1, 2, 3, 4, 5, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dictionary);
    std::ofstream(path("in.npy"), std::ios::binary) << npyBytes(c.dictionary, c.data, c.bytes);
    const Matrix m = readNpyMatrix(path("in.npy"));
    ASSERT_EQ(m.rows, 2);
    ASSERT_EQ(m.cols, 3);
    expectSameBits(rowMajor(m), c.byRow);
  }
}

TEST_F(NpyFiles, RefusesWhatIsNotATwoDimensionalFloatArray) {
  const float data[] = {1, 2, 3, 4};
  struct Case {
    std::string content;
    const char* message;
  };
  // Each array case carries the same 16 bytes, four singles. Shape (3, 2) would need 24 bytes, so
  // that file ends too early. In the case with key 'x', the value is a string that looks like a
  // shape entry, which a plain text search could mistake for one.
  const Case cases[] = {
      {npyBytes("{'descr': '>f4', 'fortran_order': False, 'shape': (2, 2), }", data, 16),
       "expected little-endian float32 or float64 elements ('<f4' or '<f8'), found '>f4'"},
      {npyBytes("{'descr': '<i4', 'fortran_order': False, 'shape': (2, 2), }", data, 16),
       "expected little-endian float32 or float64 elements ('<f4' or '<f8'), found '<i4'"},
      {npyBytes("{'descr': '<f4', 'fortran_order': False, 'shape': (4,), }", data, 16),
       "expected a 2-D array, found 1 dimensions (4,)"},
      {npyBytes("{'descr': '<f4', 'fortran_order': False, 'shape': (3, 2), }", data, 16),
       "the file ends inside the array data"},
      {npyBytes("{'descr': '<f4', 'fortran_order': False, 'shape': (2, x), }", data, 16),
       "the .npy header has a shape that is not a tuple of whole numbers"},
      // The header is a Python literal: a key given twice (the last would win in Python) or a
      // key that no .npy file has is refused, not searched past.
      {npyBytes("{'descr': '<f4', 'fortran_order': False, 'shape': (2, 2), 'shape': (4, 1)}", data, 16),
       "the .npy header names the key 'shape' twice"},
      {npyBytes("{'descr': '<f4', 'fortran_order': False, 'shape': (2, 2), 'extra': 1}", data, 16),
       "the .npy header has the key 'extra'; only 'descr', 'fortran_order' and 'shape' belong there"},
      {npyBytes("{'descr': '<f4', 'fortran_order': False, 'shape': (2, 2), 'x': \"'shape': (9, 9)\"}", data, 16),
       "the .npy header has the key 'x'; only 'descr', 'fortran_order' and 'shape' belong there"},
      {npyBytes("{'descr': '<f4', 'fortran_order': 0, 'shape': (2, 2)}", data, 16),
       "the .npy header has a fortran_order that is neither True nor False"},
      {npyBytes("{'descr': '<f4', 'shape': (2, 2)}", data, 16), "the .npy header has no fortran_order"},
      {npyBytes("{'descr': '<f4', 'fortran_order': False, 'shape': (2, 2)} junk", data, 16),
       "the .npy header goes on after its dict"},
      {"not numpy at all", "not a .npy file"},
      {"\x93NUM", "the file ends inside the .npy preamble"},
  };
  for (const Case& c : cases) {
    std::ofstream(path("bad.npy"), std::ios::binary) << c.content;
    try {
      readNpyMatrix(path("bad.npy"));
      ADD_FAILURE() << "accepted " << c.message;
    } catch (const Error& e) {
      EXPECT_EQ(e.identifier(), "vondrel:file:badNpy");
      // The message starts with the path as it was given to the reader.
      EXPECT_EQ(e.message(), path("bad.npy") + ": " + c.message);
    }
  }
  // A float64 value beyond single range is refused with its place, as the CSV reader refuses it.
  const double wide[] = {1, 2, 3, 1e300};
  std::ofstream(path("wide.npy"), std::ios::binary)
      << npyBytes("{'descr': '<f8', 'fortran_order': False, 'shape': (2, 2), }", wide, sizeof wide);
  try {
    readNpyMatrix(path("wide.npy"));
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), path("wide.npy") + ": row 2, column 2: 1.0000000000000001e+300 is too large for single precision");
  }
  try {
    readNpyMatrix(path("missing.npy"));
    ADD_FAILURE();
  } catch (const Error& e) {
    // A missing file has its own identifier, apart from the one for a file with bad content.
    EXPECT_EQ(e.identifier(), "vondrel:file:notFound");
  }
}

TEST_F(NpyFiles, WritesFloat32InCOrderWithAnAlignedHeader) {
  const Matrix m = matrix(2, 3, {1, 2, 3, 4, kNaN, -0.0f});
  std::ostringstream out;
  writeNpyMatrix(out, m);
  const std::string bytes = out.str();
  // The bytes are made unsigned first: where char is signed, a length byte of 128 or more would
  // turn negative and spoil the sum.
  const size_t headerLength = static_cast<unsigned char>(bytes[8]) | (static_cast<unsigned char>(bytes[9]) << 8);
  EXPECT_EQ((10 + headerLength) % 64, 0u);
  EXPECT_EQ(bytes.substr(0, 8), std::string("\x93NUMPY\x01\x00", 8));
  EXPECT_NE(bytes.find("{'descr': '<f4', 'fortran_order': False, 'shape': (2, 3), }"), std::string::npos);
  EXPECT_EQ(bytes[10 + headerLength - 1], '\n');
  // Must hold before the copy below, which reads 24 bytes from behind the header.
  ASSERT_EQ(bytes.size(), 10 + headerLength + 6 * sizeof(float));
  std::vector<float> data(6);
  std::memcpy(data.data(), bytes.data() + 10 + headerLength, 6 * sizeof(float));
  expectSameBits(data, {1, 2, 3, 4, kNaN, -0.0f});

  std::ofstream(path("out.npy"), std::ios::binary) << bytes;
  expectSameBits(rowMajor(readNpyMatrix(path("out.npy"))), {1, 2, 3, 4, kNaN, -0.0f});
}

TEST_F(NpyFiles, WritesEveryShapeInCOrder) {
  // One column and one row are written straight from the matrix, the others row by row.
  struct Case {
    int32_t rows, cols;
    std::vector<float> byRow;
  };
  const Case cases[] = {{3, 1, {1, 2, 3}}, {1, 3, {4, 5, 6}}, {3, 2, {1, 2, 3, 4, 5, 6}}, {0, 2, {}}, {1, 1, {7}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rows) + " x " + std::to_string(c.cols));
    {
      // The inner block closes the stream, so that the bytes are on disk before the file is read
      // back.
      std::ofstream out(path("shape.npy"), std::ios::binary);
      writeNpyMatrix(out, matrix(c.rows, c.cols, c.byRow));
    }
    const Matrix back = readNpyMatrix(path("shape.npy"));
    EXPECT_EQ(back.rows, c.rows);
    if (c.rows > 0) {
      EXPECT_EQ(back.cols, c.cols);
    }
    expectSameBits(rowMajor(back), c.byRow);
  }
}

// --- CSV and JSON output --------------------------------------------------------------------------

TEST(MatrixOutput, CsvAndJsonPrintShortestNumbersRowByRow) {
  // By rows this is 0.1, NaN and -Inf, 1e-07. JSON has no literal for the non-finite values, so
  // they are expected as quoted strings there and bare in CSV.
  const Matrix m = matrix(2, 2, {0.1f, kNaN, -kInf, 1e-7f});
  std::ostringstream csv;
  writeCsvMatrix(csv, m);
  EXPECT_EQ(csv.str(), "0.1,NaN\n-Inf,1e-07\n");
  std::ostringstream json, flat;
  writeJsonMatrix(json, m, false);
  // With the last argument true the output is one flat list of the storage: the first column 0.1,
  // -Inf, then the second NaN, 1e-07.
  writeJsonMatrix(flat, m, true);
  EXPECT_EQ(json.str(), "[[0.1,\"NaN\"],[\"-Inf\",1e-07]]");
  EXPECT_EQ(flat.str(), "[0.1,\"-Inf\",\"NaN\",1e-07]");  // storage order

  // The printed CSV reads back to the same bits.
  std::istringstream back(csv.str());
  expectSameBits(rowMajor(readCsvMatrix(back, "back.csv")), {0.1f, kNaN, -kInf, 1e-7f});

  std::ostringstream empty;
  writeJsonMatrix(empty, Matrix{0, 3, {}}, false);
  EXPECT_EQ(empty.str(), "[]");
}

using AtomicWrite = TempDir;

TEST_F(AtomicWrite, LeavesNoFileWhenWritingFails) {
  // The writer fails after it has produced output, so there is something to clean up. Its own
  // exception must reach the caller.
  EXPECT_THROW(writeOutputFile(path("out.csv"), {},
                                   [](std::ostream& out) {
                                     out << "partial";
                                     throw Error("vondrel:test:failed", "failed");
                                   }),
               Error);
  EXPECT_TRUE(std::filesystem::is_empty(dir_));

  writeOutputFile(path("out.csv"), {}, [](std::ostream& out) { out << "1\n"; });
  std::ifstream in(path("out.csv"));
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "1\n");
  // One entry means that a successful write leaves no temporary file beside the target.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator()), 1);

  try {
    writeOutputFile(path("no-such-dir/out.csv"), {}, [](std::ostream& out) { out << "1\n"; });
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.identifier(), "vondrel:file:write");
  }
}

// The promise holds for signals too: interrupted while writing, the tool leaves the old file and
// no temporary one. The writer is interrupted from inside, so the moment is certain.
TEST_F(AtomicWrite, ASignalWhileWritingRemovesTheTemporaryFile) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    {
      std::ofstream(path("out.csv")) << "earlier\n";
    }
    // The signal must end a process, so the write runs in a child and the test itself survives to
    // look at the directory.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      writeOutputFile(path("out.csv"), {}, [signal](std::ostream& out) {
        // One MiB and the flush bring data into the file before the signal comes; a short text
        // could still be waiting in the stream's buffer.
        out << std::string(1 << 20, 'x');
        out.flush();
        ::raise(signal);
      });
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // The child has to die of the signal itself. Had it survived the raise, it would have reached
    // _exit(0) and this would fail. WTERMSIG has a meaning only once WIFSIGNALED is true, so the
    // order of the two matters.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
    std::ifstream in(path("out.csv"));
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "earlier\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator()), 1);
  }
}

TEST_F(AtomicWrite, FollowsLinksKeepsTheModeAndWritesThroughPipes) {
  auto readAll = [](const std::string& file) {
    std::ifstream in(file);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  auto writeOne = [](std::ostream& out) { out << "1\n"; };
  // A link is followed: the target is replaced, the link stays a link.
  std::filesystem::create_directory(path("real"));
  { std::ofstream(path("real/out.csv")) << "old\n"; }
  ::chmod(path("real/out.csv").c_str(), 0640);
  // A relative link target is resolved from the directory of the link, not from the working
  // directory of the test.
  std::filesystem::create_symlink("real/out.csv", path("link.csv"));
  writeOutputFile(path("link.csv"), {}, writeOne);
  EXPECT_TRUE(std::filesystem::is_symlink(path("link.csv")));
  EXPECT_EQ(readAll(path("real/out.csv")), "1\n");
  struct stat st {};
  ASSERT_EQ(::stat(path("real/out.csv").c_str(), &st), 0);
  // The mask removes the file type bits and keeps the permissions together with the set-id and
  // sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // Looks in the directory of the link's target for a temporary file left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path("real")), std::filesystem::directory_iterator()), 1);
  // A dangling link creates its target.
  std::filesystem::create_symlink("real/new.csv", path("dangling.csv"));
  writeOutputFile(path("dangling.csv"), {}, writeOne);
  EXPECT_EQ(readAll(path("real/new.csv")), "1\n");
  // A name as long as the system allows.
  const std::string longName(255 - 4, 'n');
  // With ".csv" the name is exactly 255 bytes long. A temporary name formed by adding to it would
  // be too long to create.
  writeOutputFile(path(longName + ".csv"), {}, writeOne);
  EXPECT_EQ(readAll(path(longName + ".csv")), "1\n");
  // A pipe is written through, not replaced.
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  // Opening a pipe for writing waits until someone opens it for reading, so the reader needs a
  // process of its own.
  const pid_t reader = ::fork();
  ASSERT_GE(reader, 0);
  if (reader == 0) {
    std::ifstream in(path("fifo"));
    // Copies until the writer closes the pipe. The output stream is closed at the end of this
    // statement, which matters because _exit flushes no streams.
    std::ofstream(path("from-fifo.csv")) << in.rdbuf();
    ::_exit(0);
  }
  // The parent then waits for the child, since the copy is complete only when the reader has
  // ended.
  writeOutputFile(path("fifo"), {}, writeOne);
  ::waitpid(reader, nullptr, 0);
  struct stat fifo {};
  // lstat examines the name itself; a regular file put in the pipe's place would show here.
  ASSERT_EQ(::lstat(path("fifo").c_str(), &fifo), 0);
  EXPECT_TRUE(S_ISFIFO(fifo.st_mode));
  EXPECT_EQ(readAll(path("from-fifo.csv")), "1\n");
}

// Several files written together: a failure in any of them, or two outputs that are one file,
// leaves every file as it was; otherwise each is replaced.
TEST_F(AtomicWrite, SeveralFilesAreWrittenAllOrNone) {
  auto readAll = [](const std::string& file) {
    std::ifstream in(file);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  // Makes a writer for a fixed text. It keeps the pointer, not a copy, which is enough for the
  // string literals used below.
  const auto text = [](const char* t) { return [t](std::ostream& out) { out << t; }; };
  const auto fail = [](std::ostream& out) {
    out << "partial";
    throw Error("vondrel:test:failed", "failed");
  };
  { std::ofstream(path("a.c")) << "old a\n"; }
  { std::ofstream(path("a.h")) << "old h\n"; }
  std::filesystem::create_symlink("a.c", path("alias.c"));
  struct Case {
    std::vector<OutputFile> outputs;
    const char* identifier;
  };
  // The refused cases come first because they expect the old contents; the last one succeeds and
  // changes both files. A failure is tried in the second and in the first output, as a file
  // already written must not be replaced when a later one fails. In the "/./" case neither
  // spelling exists yet, so the two have to be recognised as one file without it being there.
  const Case cases[] = {
      {{{path("a.c"), text("new a\n"), ""}, {path("a.h"), fail, ""}}, "vondrel:test:failed"},
      {{{path("a.c"), fail, ""}, {path("a.h"), text("new h\n"), ""}}, "vondrel:test:failed"},
      {{{path("a.c"), text("new a\n"), ""}, {path("alias.c"), text("new h\n"), "OUT"}}, "vondrel:usage:outputIsInput"},
      {{{path("new.c"), text("new a\n"), ""}, {dir_.string() + "/./new.c", text("new h\n"), ""}},
       "vondrel:usage:outputIsInput"},
      {{{path("a.c"), text("new a\n"), ""}, {path("a.h"), text("new h\n"), ""}}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outputs[1].path);
    try {
      writeOutputFiles(c.outputs, {});
      // Reached only when nothing was thrown, which is right for the case without an identifier
      // alone.
      EXPECT_EQ(c.identifier, nullptr);
      EXPECT_EQ(readAll(path("a.c")), "new a\n");
      EXPECT_EQ(readAll(path("a.h")), "new h\n");
    } catch (const Error& e) {
      // The string comparison accepts a null pointer, so an unexpected error in the last case is
      // reported as a failure and does not crash.
      EXPECT_STREQ(e.identifier().c_str(), c.identifier);
      EXPECT_EQ(readAll(path("a.c")), "old a\n");
      EXPECT_EQ(readAll(path("a.h")), "old h\n");
      EXPECT_FALSE(std::filesystem::exists(path("new.c")));
    }
    // The three entries are a.c, a.h and the link alias.c, whatever the outcome of the case.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator()), 3);
  }
}

TEST_F(AtomicWrite, RefusesADirectoryAndTheFilesBeingRead) {
  { std::ofstream(path("system.json")) << "{}"; }
  std::filesystem::create_symlink("system.json", path("alias.json"));
  struct Case {
    std::string target;
    const char* identifier;
    const char* words;
  };
  const Case cases[] = {
      {path("system.json"), "vondrel:usage:outputIsInput", "which is being read"},
      {path("alias.json"), "vondrel:usage:outputIsInput", "which is being read"},
      {dir_.string(), "vondrel:file:write", "it is a directory"},
  };
  for (const Case& c : cases) {
    try {
      // The second argument lists the files being read. The link has a different name from
      // system.json, so comparing paths as text would miss that both are one file.
      writeOutputFile(c.target, {path("system.json")}, [](std::ostream& out) { out << "1\n"; });
      ADD_FAILURE() << c.target;
    } catch (const Error& e) {
      EXPECT_EQ(e.identifier(), c.identifier);
      // Looks for the telling words alone, so the rest of the message may change.
      EXPECT_NE(e.message().find(c.words), std::string::npos) << e.message();
    }
  }
  // Read after all the refusals: none of them may have touched the input.
  std::ifstream in(path("system.json"));
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "{}");
}

}  // namespace
}  // namespace vondrel::io
