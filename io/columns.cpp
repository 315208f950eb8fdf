// Matching the columns of an input with a system's inputs.
#include "io/columns.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "io/csv_rows.h"
#include "io/float_text.h"
#include "io/text.h"

namespace vondrel::io {

namespace {

// Only 1 takes the singular, so a count of zero reads "0 inputs".
std::string plural(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Each name goes through printable before it enters a message. The comma is added only once the
// list holds text, so none leads it.
std::string joined(const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& n : names) {
    if (!list.empty()) list += ", ";
    list += printable(n);
  }
  return list;
}

// "the system has 2 inputs: service, food".
std::string systemInputs(const std::vector<std::string>& inputNames) {
  return "the system has " + plural(inputNames.size(), "input", "inputs") +
         (inputNames.empty() ? "" : ": " + joined(inputNames));
}

// Signs, blanks and the empty text are not digits here, so a choice such as "+2" is never taken as
// a column number.
bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

// A header name wins over a number: with the header "2,1" the choice "2" gives index 0, the column
// named "2", not the second column. Throughout, index == columnCount means that nothing has been
// found yet.
size_t chosenColumn(const std::string& c, const std::vector<std::string>* header, size_t columnCount,
                    const std::string& sourceName, const std::string& option) {
  size_t index = columnCount;
  if (header != nullptr) {
    // The loop does not stop at the first match, because a name the header holds twice must be
    // refused rather than settled by position.
    for (size_t j = 0; j < header->size(); ++j)
      if ((*header)[j] == c) {
        if (index != columnCount)
          throw Error("vondrel:file:columnNames", sourceName + ": the header names column \"" + c +
                                                      "\" twice; choose it by number");
        index = j;
      }
  }
  if (index == columnCount && allDigits(c)) {
    // strtoull returns its largest value on overflow, so a number with too many digits fails the
    // range test below like any other column that does not exist. "0" is refused there too, since
    // the numbers start at 1.
    const unsigned long long k = std::strtoull(c.c_str(), nullptr, 10);
    if (k < 1 || k > columnCount)
      throw Error("vondrel:usage:badValue", option + ": column " + c + " does not exist; " + sourceName + " has " +
                                                plural(columnCount, "column", "columns"));
    index = static_cast<size_t>(k - 1);
  }
  // Neither a name nor a number matched. The message lists the header's names when there are some,
  // and otherwise the range of numbers that can be chosen.
  if (index == columnCount)
    throw Error("vondrel:usage:badValue",
                option + ": " + sourceName +
                    (header != nullptr ? " has no column \"" + printable(c) + "\" (its columns are " + joined(*header) + ")"
                                       : " has no header line; choose its columns by number (1 to " +
                                             std::to_string(columnCount) + ")"));
  return index;
}

namespace {

// The columns --columns chooses, one per input.
std::vector<size_t> chosenColumns(const std::vector<std::string>* header, size_t columnCount,
                                  const std::vector<std::string>& inputNames, const std::vector<std::string>& chosen,
                                  const std::string& sourceName, std::string_view chooser) {
  const std::string option(chooser);
  // Position k of the chosen list feeds input k, so the two counts must agree before any entry is
  // looked up.
  if (chosen.size() != inputNames.size())
    throw Error("vondrel:usage:badValue",
                option + ": " + plural(chosen.size(), "column", "columns") + " chosen, " + systemInputs(inputNames));
  std::vector<size_t> order;
  for (const std::string& c : chosen) {
    const size_t index = chosenColumn(c, header, columnCount, sourceName, option);
    // The comparison is by index, not by text, because two spellings can mean one column: with the
    // header "service,food", the choices "food" and "2" both resolve to index 1.
    for (size_t earlier : order)
      if (earlier == index) throw Error("vondrel:usage:badValue", option + ": column \"" + c + "\" is chosen twice");
    order.push_back(index);
  }
  return order;
}

// The refusal of a header that names columns the system does not have or lacks inputs.
[[noreturn]] void refuseHeader(const std::vector<std::string>& unknown, const std::vector<std::string>& missing,
                               const std::vector<std::string>& inputNames, const std::string& sourceName,
                               std::string_view hint) {
  // Either list may be empty, and its clause is then left out. With one unknown and one missing
  // name the text runs "the header names a column the system does not have (...) and lacks input
  // ...", followed by the system's inputs and the hint. The names arrive already quoted by
  // namedColumns.
  std::string message = sourceName + ": the header";
  if (!unknown.empty())
    message += " names " + std::string(unknown.size() == 1 ? "a column" : "columns") + " the system does not have (" +
               joined(unknown) + ")";
  if (!unknown.empty() && !missing.empty()) message += " and";
  if (!missing.empty()) message += " lacks " + std::string(missing.size() == 1 ? "input " : "inputs ") + joined(missing);
  message += "; " + systemInputs(inputNames) + " (" + std::string(hint) + ")";
  throw Error("vondrel:file:columnNames", message);
}

// The header's columns matched by name, in any order: every name must be an input's and every
// input named once.
std::vector<size_t> namedColumns(const std::vector<std::string>& header, size_t columnCount,
                                 const std::vector<std::string>& inputNames, const std::string& sourceName,
                                 std::string_view hint) {
  const size_t numInputs = inputNames.size();
  std::vector<std::string> unknown, missing;
  // order[k] is the header position that feeds input k; columnCount, one past the last column,
  // marks an input without a column so far.
  std::vector<size_t> order(numInputs, columnCount);
  for (size_t j = 0; j < header.size(); ++j) {
    const std::string& name = header[j];
    size_t input = numInputs;
    for (size_t k = 0; k < numInputs; ++k)
      if (inputNames[k] == name) input = k;
    if (input == numInputs) {
      // Unknown names are collected instead of refused at once, so that one message can report
      // them together with the missing inputs. An input named twice, in contrast, ends the
      // matching at once.
      unknown.push_back(quotedName(name));
    } else if (order[input] != columnCount) {
      throw Error("vondrel:file:columnNames", sourceName + ": the header names input " + quotedName(name) + " twice");
    } else {
      order[input] = j;
    }
  }
  for (size_t k = 0; k < numInputs; ++k)
    if (order[k] == columnCount) missing.push_back(quotedName(inputNames[k]));
  // Two inputs of the same name are looked for before the general refusal. With the inputs "x" and
  // "x" and the header "x,y", the search above gives the column to the last "x", and the first
  // would be reported as missing, which hides the real cause.
  for (size_t k = 0; k < numInputs; ++k)
    for (size_t l = 0; l < k; ++l)
      if (inputNames[k] == inputNames[l])
        throw Error("vondrel:file:columnNames", sourceName + ": the system has two inputs named \"" + inputNames[k] +
                                                    "\"; " + std::string(hint));
  if (!unknown.empty() || !missing.empty()) refuseHeader(unknown, missing, inputNames, sourceName, hint);
  return order;
}

}  // namespace

// Blanks around an entry are dropped, so " service , food" gives "service" and "food". The result
// is never empty, which matters because matchColumns reads an empty list as no choice made.
std::vector<std::string> parseColumnList(std::string_view text, std::string_view option) {
  std::vector<std::string> columns;
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    std::string_view item = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    while (!item.empty() && csv::isBlank(item.front())) item.remove_prefix(1);
    while (!item.empty() && csv::isBlank(item.back())) item.remove_suffix(1);
    // This refuses an empty text, "a,,b" and also "a,": after the last comma the loop runs once
    // more, on an empty item.
    if (item.empty())
      throw Error("vondrel:usage:badValue", std::string(option) + ": an empty column name in \"" + std::string(text) + "\"");
    columns.emplace_back(item);
    // The last item has no comma after it, so the return must come after the item is stored.
    if (comma == std::string_view::npos) return columns;
    start = comma + 1;
  }
}

std::vector<size_t> matchColumns(const std::vector<std::string>* header, size_t columnCount,
                                 const std::vector<std::string>& inputNames, const std::vector<std::string>& chosen,
                                 const std::string& sourceName, std::string_view chooser, std::string_view hint) {
  const size_t numInputs = inputNames.size();
  // A system without inputs is refused by the core, which says so better than a column count.
  if (numInputs == 0) return {};
  // An explicit choice comes before the header's names, and the header before the plain count. A
  // header with additional columns is therefore accepted when the columns are chosen.
  if (!chosen.empty()) return chosenColumns(header, columnCount, inputNames, chosen, sourceName, chooser);
  if (header != nullptr) return namedColumns(*header, columnCount, inputNames, sourceName, hint);
  // The hint is added only when there are too many columns, since choosing among them cannot
  // supply one that is lacking.
  if (columnCount != numInputs)
    throw Error("vondrel:file:columnCount", sourceName + ": row 1 has " + plural(columnCount, "column", "columns") +
                                                ", " + systemInputs(inputNames) +
                                                (columnCount > numInputs ? " (" + std::string(hint) + ")" : ""));
  std::vector<size_t> order;
  for (size_t k = 0; k < numInputs; ++k) order.push_back(k);
  return order;
}

Matrix selectColumns(Matrix matrix, const std::vector<size_t>& order) {
  const auto rows = static_cast<size_t>(matrix.rows);
  // A matrix without rows is treated as having no columns, whatever its own count says. It then
  // takes the path below and gets order.size() columns.
  const size_t cols = rows == 0 ? 0 : static_cast<size_t>(matrix.cols);
  bool identity = cols == order.size();
  for (size_t k = 0; identity && k < order.size(); ++k) identity = order[k] == k;
  // Only the complete set of columns in its own order may be returned as it is: {0, 1} of a
  // three-column matrix fails on the count, {1, 0} of a two-column one on the positions.
  if (identity && rows > 0) return matrix;
  Matrix selected;
  selected.rows = static_cast<int32_t>(rows);
  selected.cols = static_cast<int32_t>(order.size());
  selected.values.resize(rows * order.size());
  // The values are column-major, so a column is one contiguous run of `rows` floats. With 3 rows
  // and order {2, 0}, values 6 to 8 go to places 0 to 2, then values 0 to 2 to places 3 to 5.
  // Without rows there is nothing to copy, and memcpy is not called.
  for (size_t k = 0; rows > 0 && k < order.size(); ++k)
    std::memcpy(selected.values.data() + k * rows, matrix.values.data() + order[k] * rows, rows * sizeof(float));
  return selected;
}

namespace {

// The columns that feed no input unless chosen: those kept as text whose header name (with a
// header) is no input's, or every kept one (without a header) when the table has more columns
// than the system has inputs.
std::vector<bool> keptOnly(const InputTable& table, size_t columnCount, const std::vector<std::string>& inputNames) {
  std::vector<bool> only(columnCount, false);
  for (const TextColumn& kept : table.textColumns) {
    if (kept.index >= columnCount) continue;
    // Without a header, a column count equal to the input count means that each column is needed,
    // so a kept one feeds its input as well. With 3 columns, 2 inputs and the third column kept,
    // only[2] becomes true and the first two feed the inputs.
    bool input = !table.hasHeader && columnCount == inputNames.size();
    for (const std::string& name : inputNames) input = input || (table.hasHeader && table.header[kept.index] == name);
    only[kept.index] = !input;
  }
  return only;
}

// Refuses a kept column that feeds an input and holds a field that is not a number, in the
// words the reader refuses such a field with.
void checkKeptInputs(const InputTable& table, const std::vector<size_t>& order) {
  // convertRow stores a NaN for a kept field that is not a number instead of refusing it, as it
  // cannot know yet whether the column feeds an input. Without this check that NaN would reach the
  // evaluation as an input value.
  for (const TextColumn& kept : table.textColumns) {
    if (std::find(order.begin(), order.end(), kept.index) == order.end()) continue;
    for (size_t r = 0; r < kept.values.size(); ++r) {
      const std::string& field = kept.values[r];
      if (parseFloat(field).status == FloatTextStatus::ok) continue;
      std::string message = "field " + std::to_string(kept.index + 1);
      if (field.empty()) {
        message += " is empty";
      } else {
        message += ' ';
        message += quotedName(field);
        message += " is not a number" + csv::separatorHint(field);
      }
      // Rows are numbered from 1 in lineOfRow. The refusal ends the check, so the field reported
      // is the first bad one of the first such kept column, not necessarily the one on the
      // earliest line.
      csv::refuseLine(table.sourceName, table.lineOfRow(r + 1), message);
    }
  }
}

}  // namespace

Matrix matchInputColumns(InputTable& table, const std::vector<std::string>& inputNames,
                         const std::vector<std::string>& chosen) {
  const auto rows = static_cast<size_t>(table.matrix.rows);
  // A table without rows has as many columns as its header names (none without one).
  const size_t columnCount = rows > 0 ? static_cast<size_t>(table.matrix.cols) : table.header.size();
  // There is neither a name to match nor a column to choose, so an input without data gives a
  // matrix of no rows that still has one column per input.
  if (rows == 0 && !table.hasHeader && chosen.empty()) {
    Matrix empty;
    empty.cols = static_cast<int32_t>(inputNames.size());
    return empty;
  }
  // The columns kept as text only take no part in the matching: the rest are matched as they
  // would be without them.
  const std::vector<bool> only = chosen.empty() ? keptOnly(table, columnCount, inputNames) : std::vector<bool>();
  std::vector<size_t> candidates;
  std::vector<std::string> header;
  for (size_t j = 0; j < columnCount; ++j) {
    if (!only.empty() && only[j]) continue;
    candidates.push_back(j);
    if (table.hasHeader) header.push_back(table.header[j]);
  }
  std::vector<size_t> order = matchColumns(table.hasHeader ? &header : nullptr, candidates.size(), inputNames, chosen,
                                           table.sourceName, "--columns", "choose the columns with --columns");
  // matchColumns counts among the candidates, so its answers are turned back into table columns.
  // With the columns name, service, food, where name is kept as text, candidates is {1, 2}; for
  // the inputs food, service the order {1, 0} becomes {2, 1}.
  for (size_t& k : order) k = candidates[k];
  // The kept columns hold table positions, so this check has to follow the translation above.
  checkKeptInputs(table, order);
  return selectColumns(std::move(table.matrix), order);
}

}  // namespace vondrel::io
