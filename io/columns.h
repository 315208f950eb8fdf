// Which columns of an input feed which inputs of a system: matched by the header's names, chosen
// by name or number, or one column per input in order; a function of names only, so that every
// reader of inputs (the tool, the C++ API, Python) matches them the same way.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "include/vondrel/vondrel.h"
#include "io/matrix_input.h"

namespace vondrel::io {

// The columns of an input table that feed the system's inputs, in the inputs' order (indices
// from 0). `chosen` (from --columns, named by `chooser` in messages) picks them by header name
// or by number from 1; without it, a header is matched by name in any order and must name
// every input once and nothing else ("vondrel:file:columnNames", naming the unknown and the
// missing), and a table without one must have exactly one column per input
// ("vondrel:file:columnCount": "row 1 has 3 columns, the system has 2 inputs: service, food").
// `header` is null when the table has none; `hint` ends a refusal ("choose the columns with
// --columns").
std::vector<size_t> matchColumns(const std::vector<std::string>* header, size_t columnCount,
                                 const std::vector<std::string>& inputNames, const std::vector<std::string>& chosen,
                                 const std::string& sourceName, std::string_view chooser, std::string_view hint);
// The matrix made of the given columns of `matrix`, in that order (the matrix itself, moved,
// when that is all of its columns in order).
Matrix selectColumns(Matrix matrix, const std::vector<size_t>& order);
// The input matrix an evaluation is given: matchColumns applied to the table, whose matrix is
// moved into it (the table keeps its header and line numbers for the messages).
Matrix matchInputColumns(InputTable& table, const std::vector<std::string>& inputNames,
                         const std::vector<std::string>& chosen);
// The names of a --columns list ("service,food", "2,1"); an empty name is refused, in the words
// of `option`.
std::vector<std::string> parseColumnList(std::string_view text, std::string_view option = "--columns");
// The column (from 0) that one entry of such a list names: a header name (null: no header),
// else a number from 1 to `columnCount`; anything else is refused with "vondrel:usage:badValue"
// in the words of `option`.
size_t chosenColumn(const std::string& chosen, const std::vector<std::string>* header, size_t columnCount,
                    const std::string& sourceName, const std::string& option);

}  // namespace vondrel::io
