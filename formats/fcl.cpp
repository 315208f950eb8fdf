// Reading and writing the Fuzzy Control Language (FCL).
//
// The reader first blanks out the comments (keeping every other byte where it was, so that
// offsets still give lines and columns), then cuts the text into statements: a statement ends at
// ";", and one without ";" ends where the next line opens another statement (fuzzylite ends rules
// at the end of their line) or at a blank line. Block keywords (FUZZIFY, END_VAR, ...) are
// statements of their own. Every block must be closed in its turn, and the function block last.
#include "formats/fcl.h"

#include <algorithm>
#include <cctype>
#include <sstream>
#include <unordered_map>

#include "formats/description.h"
#include "io/float_text.h"
#include "io/text.h"

namespace vondrel::formats {

using io::quotedName;
using io::parseFloat;
using io::FloatTextStatus;
using io::ParsedFloat;

namespace {

// Newline counts as blank because a statement, and so a point list or a rule, may run over several
// lines.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The first word of a statement: letters, digits and "_".
std::string_view firstWord(std::string_view s) {
  // The cast keeps bytes above 127 from reaching isalnum as negative values, which is undefined. A
  // text that starts with another character gives an empty word, which matches no keyword.
  size_t i = 0;
  while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_')) ++i;
  return s.substr(0, i);
}

constexpr std::string_view kBlockWords[] = {"FUNCTION_BLOCK", "END_FUNCTION_BLOCK", "VAR_INPUT", "VAR_OUTPUT",
                                            "END_VAR",        "FUZZIFY",            "END_FUZZIFY", "DEFUZZIFY",
                                            "END_DEFUZZIFY",  "RULEBLOCK",          "END_RULEBLOCK"};
// Words that end an unfinished statement when they start a line. AND and OR are left to
// opensStatement, since they also occur inside rules, and IF is absent, so a rule whose IF stands
// on the line after "RULE 1 :" remains one statement.
constexpr std::string_view kStatementWords[] = {"TERM", "RANGE", "METHOD", "ACCU", "DEFAULT", "ACT", "RULE", "LOCK"};

bool isBlockWord(std::string_view w) {
  for (std::string_view k : kBlockWords)
    if (sameKeyword(w, k)) return true;
  return false;
}

// True when a line that starts with `s` opens a statement of its own.
bool opensStatement(std::string_view s) {
  const std::string_view w = firstWord(s);
  if (isBlockWord(w)) return true;
  for (std::string_view k : kStatementWords)
    if (sameKeyword(w, k)) return true;
  // "AND : MIN" and "OR : MAX"; a line that starts "OR x IS b" continues a rule.
  if (sameKeyword(w, "AND") || sameKeyword(w, "OR")) return trimBlanks(s.substr(w.size())).starts_with(":");
  return false;
}

// Holds views, not copies: the CommentFree text they were cut from must outlive the statements.
struct Statement {
  std::string_view text;  // trimmed, within the comment-free copy of the source
  size_t line = 1, column = 1;  // of its first byte
};

// The source with every comment replaced by blanks, newlines kept; the lines that end with the
// comment kJoinedByOr, and the line of a "(*" that is never closed (0: none).
struct CommentFree {
  std::string text;
  // Ascending, since the scan runs forward and a line comment takes up the rest of its line;
  // ruleBlockStatement relies on that order for its binary search.
  std::vector<size_t> joinedByOrLines;
  size_t unclosedCommentLine = 0;
};

// One pass over a copy of the source, changed in place. Overwriting instead of erasing keeps the
// length, so an offset in the result is the same offset in the source. Comments do not nest: the
// first "*)" closes.
CommentFree withoutComments(std::string_view source) {
  CommentFree out{std::string(source), {}, 0};
  std::string& t = out.text;
  size_t i = 0, line = 1;
  // Passes over newlines without touching them but counts them, so `line` is right again after a
  // comment of several lines.
  const auto blank = [&](size_t from, size_t to) {
    for (size_t j = from; j < to; ++j) {
      if (t[j] == '\n') ++line;
      else t[j] = ' ';
    }
  };
  while (i < t.size()) {
    if (t[i] == '\n') {
      ++line;
      ++i;
    } else if (t[i] == '(' && i + 1 < t.size() && t[i + 1] == '*') {
      // The search starts after both opening characters, so "(*)" does not close itself.
      const size_t end = t.find("*)", i + 2);
      // The line is noted before blank() moves it on. With no end found the rest of the text is
      // blanked, so nothing after this point becomes a statement.
      if (end == std::string::npos && out.unclosedCommentLine == 0) out.unclosedCommentLine = line;
      const size_t stop = end == std::string::npos ? t.size() : end + 2;
      blank(i, stop);
      i = stop;
    } else if (t[i] == '#' || (t[i] == '/' && i + 1 < t.size() && t[i + 1] == '/')) {
      // Stops before the newline, which the main loop then sees and counts.
      const size_t stop = std::min(t.find('\n', i), t.size());
      const size_t start = i + (t[i] == '#' ? 1 : 2);
      // The comment's words must be compared before blank() wipes them out.
      if (trimBlanks(std::string_view(t).substr(start, stop - start)) == kJoinedByOr) out.joinedByOrLines.push_back(line);
      blank(i, stop);
      i = stop;
    } else {
      ++i;
    }
  }
  return out;
}

// Cuts the comment-free text into statements, each with its line and column.
class StatementCutter {
 public:
  explicit StatementCutter(std::string_view text) : text_(text) {}

  // Goes line by line, since line starts and blank lines can end a statement as well as ";". The
  // result is moved out of the cutter, so one cutter serves for one call.
  std::vector<Statement> cut() {
    size_t lineStart = 0;
    // With <= a text that ends in a newline gets one more, empty line; after it lineStart is past
    // the size and the loop ends.
    while (lineStart <= text_.size()) {
      size_t lineEnd = text_.find('\n', lineStart);
      if (lineEnd == std::string_view::npos) lineEnd = text_.size();
      lineStart_ = lineStart;
      oneLine(lineStart, lineEnd);
      ++line_;
      lineStart = lineEnd + 1;
    }
    // A last statement with neither ";" nor a blank line after it is still pending here.
    finish(text_.size());
    return std::move(out_);
  }

 private:
  // Handles one line, which may finish a statement from above, hold several, or leave one pending
  // for the lines below. "  TERM low := 3; TERM high := 7;" gives two statements, at columns 3 and
  // 18.
  void oneLine(size_t lineStart, size_t lineEnd) {
    const std::string_view content = trimBlanks(text_.substr(lineStart, lineEnd - lineStart));
    // A line that held nothing but a comment is blank by now, so it ends a pending statement too.
    if (content.empty()) return finish(lineStart);
    // `content` is a view into text_, so the distance between the two pointers is its offset
    // there.
    size_t at = static_cast<size_t>(content.data() - text_.data());
    // Makes up for a missing ";" on the line before. It must come before the loop, which would
    // otherwise add this line to the pending statement.
    if (pending_ && opensStatement(content)) finish(at);
    const size_t stop = at + content.size();
    while (at < stop) {
      if (!pending_) {
        while (at < stop && isBlank(text_[at])) ++at;
        if (at >= stop) break;
        start(at);
        if (isBlockWord(firstWord(text_.substr(at, stop - at)))) {
          // A block keyword and its name fill the rest of the line (or up to a ";").
          const size_t semicolon = text_.substr(at, stop - at).find(';');
          // Without this early end, "FUZZIFY service" would stay pending and take in a following
          // line that opens no statement of its own.
          const size_t end = semicolon == std::string_view::npos ? stop : at + semicolon;
          finish(end);
          at = semicolon == std::string_view::npos ? stop : end + 1;
          // Nothing is pending now, so the loop has to begin again and start a new statement for
          // whatever follows the ";".
          continue;
        }
      }
      const size_t semicolon = text_.substr(at, stop - at).find(';');
      if (semicolon == std::string_view::npos) {
        // The statement stays pending and goes on in the next line.
        at = stop;
      } else {
        finish(at + semicolon);
        at += semicolon + 1;
      }
    }
  }

  // Line and column are noted now, because finish may come several lines further down.
  void start(size_t at) {
    pending_ = at;
    pendingLine_ = line_;
    pendingColumn_ = at - lineStart_ + 1;
  }

  // Does nothing when no statement is pending, so callers need not ask first. `end` is exclusive,
  // which leaves the ";" out of the text.
  void finish(size_t end) {
    if (!pending_) return;
    const std::string_view whole = text_.substr(*pending_, end - *pending_);
    const std::string_view t = trimBlanks(whole);
    // A lone ";" starts and ends at the same offset and is dropped as empty. The pointer
    // difference moves the column past blanks that trimming took off the front.
    if (!t.empty()) out_.push_back({t, pendingLine_, pendingColumn_ + static_cast<size_t>(t.data() - whole.data())});
    pending_.reset();
  }

  std::string_view text_;
  std::vector<Statement> out_;
  std::optional<size_t> pending_;  // where an unfinished statement starts
  // line_ counts from 1; lineStart_ is the offset of the current line, from which start() works
  // out the column.
  size_t pendingLine_ = 1, pendingColumn_ = 1, line_ = 1, lineStart_ = 0;
};

}  // namespace

namespace {

// Where the reader stands. Inner blocks do not nest, so one value is enough: functionBlock means
// inside the function block with no inner block open, and done means after END_FUNCTION_BLOCK.
enum class Block { none, functionBlock, varInput, varOutput, fuzzify, defuzzify, ruleBlock, done };

// The keyword that opens a block, and the one that closes it.
std::string_view opener(Block b) {
  switch (b) {
    case Block::varInput: return "VAR_INPUT";
    case Block::varOutput: return "VAR_OUTPUT";
    case Block::fuzzify: return "FUZZIFY";
    case Block::defuzzify: return "DEFUZZIFY";
    case Block::ruleBlock: return "RULEBLOCK";
    default: return "FUNCTION_BLOCK";
  }
}
// END_VAR closes both kinds of declaration block, so the closing word alone does not tell which
// one was open.
std::string_view closer(Block b) {
  switch (b) {
    case Block::varInput:
    case Block::varOutput: return "END_VAR";
    case Block::fuzzify: return "END_FUZZIFY";
    case Block::defuzzify: return "END_DEFUZZIFY";
    case Block::ruleBlock: return "END_RULEBLOCK";
    default: return "END_FUNCTION_BLOCK";
  }
}

// Reads one text, once. Statements go one by one to the handler of the open block, which fills
// system_; a refusal is recorded and reading goes on, so that one run can report several problems.
// read() throws them at the end.
class FclReader {
 public:
  FclReader(std::string_view original, const std::string& source, ConversionNotes& notes, bool atPeerPoints)
      : clean_(withoutComments(original)), problems_(source), notes_(notes) {
    system_.atPeerPoints = atPeerPoints;
  }

  SystemDescription read() {
    // Reported first, since blanking the rest of the text can also bring on the messages about
    // missing END words that follow.
    if (clean_.unclosedCommentLine != 0)
      problems_.add(kSyntax, clean_.unclosedCommentLine, "a comment opened with \"(*\" is never closed with \"*)\"");
    size_t lastLine = 1;
    // The cutter is a temporary, but its statements are views into clean_.text, a member, and stay
    // valid through the loop and afterwards.
    for (const Statement& s : StatementCutter(clean_.text).cut()) {
      statement(s);
      lastLine = s.line;
    }
    line_ = lastLine;
    requireClosed();
    // Has to wait for the last statement, as the rule block usually follows the outputs, and has
    // to come before assembleImported, which is handed the outputs as they then are.
    takeBlockAccumulation();
    SystemDescription system = assembleImported(system_, problems_, notes_);
    // Comes after assembling so that problems found there and problems found while reading are
    // thrown together; the system is returned just when none was recorded.
    problems_.throwIfAny();
    return system;
  }

 private:
  // Records a problem at line_ and returns normally. Handlers use "return syntax(...)" to leave,
  // and the next statement is read as usual.
  void syntax(std::string message) { problems_.add(kSyntax, line_, std::move(message)); }
  void unsupported(std::string message) { problems_.add(kUnsupported, line_, std::move(message)); }

  // At the end of the text: the function block and every block in it closed.
  void requireClosed() {
    if (block_ == Block::none)
      return syntax("the file holds no FUNCTION_BLOCK; an FCL system is FUNCTION_BLOCK name ... END_FUNCTION_BLOCK");
    if (block_ == Block::done) return;
    // An open inner block gives two problems, its own missing END word and that of the function
    // block, because both have to be added to the file.
    if (block_ != Block::functionBlock)
      syntax("the file ends inside " + std::string(opener(block_)) + " (line " + std::to_string(blockLine_) + "): " +
             std::string(closer(block_)) + " is missing (is the file cut short?)");
    syntax("the file ends inside FUNCTION_BLOCK (line " + std::to_string(functionBlockLine_) +
           "): END_FUNCTION_BLOCK is missing (is the file cut short?)");
  }

  // Outputs without an ACCU of their own take the rule block's.
  void takeBlockAccumulation() {
    for (ImportedVariable& v : system_.outputs) {
      if (!blockAccu_) continue;
      // The same method in both places is accepted. Two different ones are refused rather than
      // letting either win.
      if (v.aggregation && v.aggregation->first != blockAccu_->first) {
        // Moves the report to the output's own ACCU line; the message names the rule block's line.
        line_ = v.aggregation->second;
        unsupported("output " + quotedName(v.name) + " accumulates with " + accuName(v.aggregation->first) +
                    " and the rule block with " + accuName(blockAccu_->first) + " (line " +
                    std::to_string(blockAccu_->second) + ")");
      }
      if (!v.aggregation) v.aggregation = blockAccu_;
    }
  }

  // Turns an operator name back into its FCL word for messages; what is neither max nor probor
  // here is sum.
  static std::string accuName(const std::string& ours) {
    return ours == "max" ? "MAX" : ours == "probor" ? "ASUM" : "SUM";
  }

  // Has already recorded the refusal when it gives nullopt, so callers just stop without a message
  // of their own.
  std::optional<float> number(std::string_view word) {
    const ParsedFloat parsed = parseFloat(trimBlanks(word));
    if (parsed.status == FloatTextStatus::ok) return parsed.value;
    syntax("expected a number, found " + quotedName(trimBlanks(word)));
    return std::nullopt;
  }

  // "KEY : value" or "KEY := value": the value, or nullopt with a refusal.
  std::optional<std::string_view> valueAfter(std::string_view s, std::string_view key, bool assignment) {
    // `key` is the statement's own first word, so its length is exactly what has to be cut off the
    // front.
    std::string_view rest = trimBlanks(s.substr(key.size()));
    const bool assigns = rest.starts_with(":=");
    // ":=" also starts with ":", so the plain form must rule it out: "METHOD := COG" is refused
    // with ":" expected, and "RANGE : (0 .. 1)" with ":=" expected.
    if (assignment ? !assigns : (!rest.starts_with(":") || assigns)) {
      syntax(std::string("expected \"") + (assignment ? ":=" : ":") + "\" after " + std::string(key));
      return std::nullopt;
    }
    rest.remove_prefix(assignment ? 2 : 1);
    return trimBlanks(rest);
  }

  // Needs current_ to be set and a FUZZIFY or DEFUZZIFY block to be open, as is so below
  // variableStatement.
  std::string where() {
    return std::string(block_ == Block::fuzzify ? "input " : "output ") + quotedName(current().name);
  }

  // AND, OR, ACT and ACCU: standard names and fuzzylite's class names.
  static std::optional<std::string> operatorName(std::string_view name, bool tNorm) {
    // `tNorm` keeps the two families apart: MAX after AND is not taken for a standard name here,
    // nor is MIN after OR. Names outside the standard ones go to the fuzzylite lookup of the same
    // family.
    if (tNorm) {
      if (sameKeyword(name, "MIN")) return "min";
      if (sameKeyword(name, "PROD")) return "prod";
      return tNormFromPeer(name);
    }
    if (sameKeyword(name, "MAX")) return "max";
    if (sameKeyword(name, "ASUM")) return "probor";
    if (sameKeyword(name, "SUM")) return "sum";
    return sNormFromPeer(name);
  }

  void blockOperator(std::optional<std::pair<std::string, size_t>>& slot, std::string_view key, std::string_view value,
                     bool tNorm) {
    const std::optional<std::string> name = operatorName(value, tNorm);
    if (!name)
      return unsupported(std::string(key) + " " + quotedName(value) + " has no counterpart among the built-in methods (" +
                         (tNorm ? "MIN, PROD" : "MAX, ASUM, SUM") + ")");
    // Several rule blocks may repeat an operator, but not change it: "AND : MIN" twice passes,
    // while MIN and then PROD is refused. The slot keeps the line next to the name for this
    // message.
    if (slot && slot->first != *name)
      return unsupported(std::string(key) + " " + std::string(value) + " differs from an earlier rule block's (line " +
                         std::to_string(slot->second) + "): a system has one " + std::string(key) +
                         " method for all its rules");
    slot = std::make_pair(*name, line_);
  }

  // The block a keyword opens, or Block::none.
  static Block opened(std::string_view word) {
    if (sameKeyword(word, "VAR_INPUT")) return Block::varInput;
    if (sameKeyword(word, "VAR_OUTPUT")) return Block::varOutput;
    if (sameKeyword(word, "FUZZIFY")) return Block::fuzzify;
    if (sameKeyword(word, "DEFUZZIFY")) return Block::defuzzify;
    if (sameKeyword(word, "RULEBLOCK")) return Block::ruleBlock;
    return Block::none;
  }

  // True for the five blocks that stand inside a function block; these are the ones for which
  // blockLine_ and closer() describe what is open.
  bool innerBlockOpen() const { return block_ != Block::none && block_ != Block::functionBlock && block_ != Block::done; }

  void openFunctionBlock(std::string_view name) {
    // The first system goes on: neither its name nor the open block changes, so the statements
    // that follow are still read in their place.
    if (block_ != Block::none) return syntax("a second FUNCTION_BLOCK: a file holds one system");
    system_.name = std::string(name);
    block_ = Block::functionBlock;
    functionBlockLine_ = line_;
  }

  void closeFunctionBlock() {
    if (block_ == Block::none) syntax("END_FUNCTION_BLOCK without a FUNCTION_BLOCK before it");
    else if (block_ == Block::done) syntax("a second END_FUNCTION_BLOCK");
    else if (innerBlockOpen())
      syntax(std::string(opener(block_)) + " (line " + std::to_string(blockLine_) + ") is not closed by " +
             std::string(closer(block_)) + " before END_FUNCTION_BLOCK");
    // Set after a misplaced END_FUNCTION_BLOCK too, so requireClosed does not report the same
    // trouble again at the end of the text.
    block_ = Block::done;
  }

  // A block that opens inside the function block, after the one before it was closed.
  void openBlock(Block target, std::string_view word, std::string_view name) {
    // A misplaced block is reported but opened all the same; otherwise the statements in it would
    // be refused one after another as unexpected.
    if (block_ == Block::none) syntax(std::string(word) + " outside a FUNCTION_BLOCK");
    else if (block_ == Block::done) syntax(std::string(word) + " after END_FUNCTION_BLOCK");
    else if (innerBlockOpen())
      syntax(std::string(opener(block_)) + " (line " + std::to_string(blockLine_) + ") is not closed by " +
             std::string(closer(block_)) + " before " + std::string(word));
    block_ = target;
    blockLine_ = line_;
    // The other blocks belong to no single variable, so their name is not looked up.
    if (target != Block::fuzzify && target != Block::defuzzify) return;
    const bool output = target == Block::defuzzify;
    const auto& names = output ? outputNames_ : inputNames_;
    const auto found = names.find(std::string(name));
    // Kept as a position, not a pointer, because the lists grow with later declarations. It
    // becomes empty for an undeclared name, and statement() then passes over the block's contents,
    // so the message below is the one report.
    current_ = found == names.end() ? std::nullopt : std::optional<size_t>(found->second);
    if (!current_)
      syntax(std::string(word) + " " + quotedName(name) + ": no " + (output ? "VAR_OUTPUT" : "VAR_INPUT") + " declares it");
  }

  void closeBlock(std::string_view word) {
    // The END word must fit the open block. If it does not, the block stays open, so its remaining
    // statements are still read and the right END word can still close it.
    if (innerBlockOpen() && sameKeyword(word, closer(block_))) {
      block_ = Block::functionBlock;
      return;
    }
    syntax(std::string(word) + " closes no open block" +
           (innerBlockOpen() ? "; the block open is " + std::string(opener(block_)) + " (line " +
                                   std::to_string(blockLine_) + ")"
                             : std::string()));
  }

  // A keyword that opens or closes a block; false for any other statement.
  bool blockStatement(std::string_view word, std::string_view rest) {
    // The order of the tests matters: once the openers and END_FUNCTION_BLOCK are ruled out, a
    // block word that is left must be the END word of an inner block, which is what closeBlock
    // expects.
    if (sameKeyword(word, "FUNCTION_BLOCK")) openFunctionBlock(rest);
    else if (sameKeyword(word, "END_FUNCTION_BLOCK")) closeFunctionBlock();
    else if (const Block target = opened(word); target != Block::none) openBlock(target, word, rest);
    else if (isBlockWord(word)) closeBlock(word);
    else return false;
    return true;
  }

  void statement(const Statement& s) {
    // Set before anything else, as the messages and the stored line numbers of the handlers are
    // taken from line_.
    line_ = s.line;
    const std::string_view word = firstWord(s.text);
    const std::string_view rest = trimBlanks(s.text.substr(word.size()));
    if (blockStatement(word, rest)) return;
    switch (block_) {
      case Block::varInput:
      case Block::varOutput: return declaration(s);
      case Block::fuzzify:
      case Block::defuzzify:
        if (current_) variableStatement(s, word);
        return;
      case Block::ruleBlock: return ruleBlockStatement(s, word);
      case Block::done:
        // Just the first statement after the end is reported, so a long tail gives one message and
        // not one for each statement. The quoted text is cut at 40 bytes.
        if (!reportedAfterEnd_) syntax("unexpected " + quotedName(s.text.substr(0, std::min<size_t>(s.text.size(), 40))) +
                                       " after END_FUNCTION_BLOCK");
        reportedAfterEnd_ = true;
        return;
      // Reached before the function block opens, and inside it between two inner blocks.
      default: syntax("unexpected " + quotedName(s.text.substr(0, std::min<size_t>(s.text.size(), 40))));
    }
  }

  void declaration(const Statement& s) {
    const size_t colon = s.text.find(':');
    if (colon == std::string_view::npos) return syntax("expected \"name : REAL\", found " + quotedName(s.text));
    const std::string_view name = trimBlanks(s.text.substr(0, colon));
    std::string_view type = trimBlanks(s.text.substr(colon + 1));
    // Cuts an initial value off the type: "x : REAL := 0.5" leaves "REAL", and the value is not
    // stored.
    if (const size_t assign = type.find(":="); assign != std::string_view::npos) type = trimBlanks(type.substr(0, assign));
    if (!sameKeyword(type, "REAL"))
      return unsupported("variable " + quotedName(name) + " is of type " + quotedName(type) +
                         "; vondrel's variables are REAL");
    // "a, b : REAL" declares both.
    std::string_view names = name;
    const bool output = block_ == Block::varOutput;
    while (true) {
      // Without a comma, npos makes substr take the whole remaining text, which is the last name.
      const size_t comma = names.find(',');
      ImportedVariable v;
      v.name = std::string(trimBlanks(names.substr(0, comma)));
      if (v.name.empty()) return syntax("a variable declaration without a name");
      v.line = line_;
      // Starts out true; termFunction clears it at the first term that is not a point list.
      v.allPointLists = true;
      // The name is entered with list.size() before the push, which is the position the variable
      // is about to get. emplace leaves an existing entry alone, so a name declared twice still
      // leads to its first variable.
      std::vector<ImportedVariable>& list = output ? system_.outputs : system_.inputs;
      (output ? outputNames_ : inputNames_).emplace(v.name, list.size());
      list.push_back(std::move(v));
      if (comma == std::string_view::npos) break;
      names.remove_prefix(comma + 1);
    }
  }

  // current_ must hold a value. The reference is good until the list grows, and nothing is
  // declared while a FUZZIFY or DEFUZZIFY statement is handled.
  ImportedVariable& current() { return (block_ == Block::defuzzify ? system_.outputs : system_.inputs)[*current_]; }

  void range(ImportedVariable& v, const Statement& s, std::string_view word) {
    v.rangeRefused = true;  // until it reads, so that the variable is not refused again for lacking it
    const std::optional<std::string_view> value = valueAfter(s.text, word, true);
    if (!value) return;
    std::string_view r = *value;
    if (!r.starts_with("(") || !r.ends_with(")")) return syntax("RANGE: expected (lower .. upper), found " + quotedName(r));
    r = r.substr(1, r.size() - 2);
    // The first ".." separates the bounds, with or without blanks: "0..10" splits at 1 into "0"
    // and "10".
    const size_t dots = r.find("..");
    if (dots == std::string_view::npos) return syntax("RANGE: expected (lower .. upper)");
    const std::string_view loText = trimBlanks(r.substr(0, dots)), hiText = trimBlanks(r.substr(dots + 2));
    // Both bounds are read before either is tested, so two bad numbers give two messages.
    const std::optional<float> lo = number(loText), hi = number(hiText);
    if (!lo || !hi) return;
    // The written text is kept beside the value. Whether lower lies below upper is not tested
    // here.
    v.range = std::make_pair(WrittenNumber{*lo, std::string(loText)}, WrittenNumber{*hi, std::string(hiText)});
    v.rangeLine = line_;
  }

  // Standard names come first, then fuzzylite's class names. LM, the leftmost maximum, is the
  // smallest one (som), and RM, the rightmost, the largest (lom). fclMethod goes the other way and
  // must stay in step.
  static std::optional<std::string> methodName(std::string_view m) {
    if (sameKeyword(m, "COG")) return "centroid";
    if (sameKeyword(m, "COA")) return "bisector";
    if (sameKeyword(m, "MM") || sameKeyword(m, "MOM")) return "mom";
    if (sameKeyword(m, "LM")) return "som";
    if (sameKeyword(m, "RM")) return "lom";
    if (sameKeyword(m, "COGS")) return "wtaver";
    if (sameKeyword(m, "COGSS")) return "wtsum";
    return defuzzifierFromPeer(m);
  }

  void variableStatement(const Statement& s, std::string_view word) {
    ImportedVariable& v = current();
    const bool output = block_ == Block::defuzzify;
    if (sameKeyword(word, "TERM")) return term(v, s, output);
    if (sameKeyword(word, "RANGE")) return range(v, s, word);
    if (sameKeyword(word, "LOCK"))
      return unsupported(where() + ": LOCK keeps a value in its range or the previous row's value; vondrel evaluates "
                                   "every value and row as it is: leave LOCK out");
    // These three describe how an output is computed; in a FUZZIFY block they fall through to the
    // "unexpected" message.
    if (output && (sameKeyword(word, "METHOD") || sameKeyword(word, "ACCU") || sameKeyword(word, "DEFAULT")))
      return outputStatement(v, s, word);
    syntax("unexpected " + quotedName(word) + " in " + (output ? "DEFUZZIFY" : "FUZZIFY"));
  }

  void outputStatement(ImportedVariable& v, const Statement& s, std::string_view word) {
    // Also picks the sign: DEFAULT is followed by ":=", METHOD and ACCU by ":".
    const bool isDefault = sameKeyword(word, "DEFAULT");
    const bool isMethod = sameKeyword(word, "METHOD");
    // Marked as refused until the line reads, so that the output is not refused again for lacking it.
    if (isMethod) v.defuzzifierRefused = true;
    else if (!isDefault) v.aggregationRefused = true;
    const std::optional<std::string_view> value = valueAfter(s.text, word, isDefault);
    if (!value) return;
    if (isMethod) {
      const std::optional<std::string> name = methodName(*value);
      if (!name)
        return unsupported(where() + ": METHOD " + quotedName(*value) +
                           " has no counterpart among the built-in methods (COG, COA, MM, LM, RM, COGS, COGSS)");
      v.defuzzifier = std::make_pair(*name, line_);
    } else if (sameKeyword(word, "ACCU")) {
      const std::optional<std::string> name = operatorName(*value, false);
      if (!name) {
        // Refused once the defuzzifier tells a Mamdani output from a Sugeno one.
        v.unmappedAggregation = {std::string(*value),
                                 where() + ": ACCU " + quotedName(*value) +
                                     " has no counterpart among the built-in methods (MAX, ASUM, SUM)",
                                 line_};
        return;
      }
      v.aggregation = std::make_pair(*name, line_);
    } else {
      // A single NC or "|" among the words is enough to refuse the line, so "0 | NC" is not taken
      // for the number 0.
      for (std::string_view w : blankSeparatedWords(*value))
        if (sameKeyword(w, "NC") || sameKeyword(w, "|"))
          return unsupported(where() + ": DEFAULT := NC keeps the previous row's value when no rule fires; vondrel "
                                       "evaluates every row on its own (and gives the middle of the range, with a "
                                       "warning): write DEFAULT := a number");
      if (const std::optional<float> d = number(*value)) v.defaultValue = std::make_pair(*d, line_);
    }
  }

  // "(x, y) (x, y) ...", or nullopt with a refusal.
  std::optional<PointList> points(std::string_view d) {
    // Points are kept in the order written; whether x rises is not tested here.
    PointList out;
    size_t i = 0;
    while (i < d.size()) {
      if (isBlank(d[i])) {
        ++i;
        continue;
      }
      // syntax() returns nothing, so the comma operator records the refusal first and then yields
      // the nullopt that is returned.
      if (d[i] != '(') return syntax("a point list is \"(x, y) (x, y) ...\", found " + quotedName(d.substr(i))), std::nullopt;
      const size_t close = d.find(')', i);
      if (close == std::string_view::npos) return syntax("a point list misses a \")\""), std::nullopt;
      // A copy, because commas are overwritten with blanks and `d` is a view into the source text.
      // "(0, 1)" becomes the words "0" and "1"; the words point into this copy and are used before
      // it goes.
      std::string inside(d.substr(i + 1, close - i - 1));
      for (char& c : inside)
        if (c == ',') c = ' ';
      const std::vector<std::string_view> xy = blankSeparatedWords(inside);
      if (xy.size() != 2) return syntax("a point is (x, y), found " + quotedName(d.substr(i, close - i + 1))), std::nullopt;
      const std::optional<float> x = number(xy[0]), y = number(xy[1]);
      if (!x || !y) return std::nullopt;
      out.emplace_back(*x, *y);
      i = close + 1;
    }
    if (out.empty()) return syntax("an empty point list"), std::nullopt;
    return out;
  }

  // A term's function: a point list, a singleton (a Sugeno output's constant) or a term class.
  std::optional<MembershipDescription> termFunction(ImportedVariable& v, const ImportedTerm& t, std::string_view d,
                                                   bool output, std::string& why) {
    // Gives nullopt in two ways: with `why` filled in, for term() to report, or with `why` empty,
    // when the refusal has already been recorded.
    if (d.starts_with("(")) {
      const std::optional<PointList> p = points(d);
      if (!p) return std::nullopt;
      for (const auto& [x, y] : *p) {
        // The span grows over the point lists of the variable, and hasPointSpan is still false at
        // the very first point, which sets both ends. Points at 2, 5 and 9 give 2 to 9; a second
        // term with points at 0 and 2 widens that to 0 to 9.
        if (!v.hasPointSpan || x < v.pointSpan.first) v.pointSpan.first = x;
        if (!v.hasPointSpan || x > v.pointSpan.second) v.pointSpan.second = x;
        v.hasPointSpan = true;
      }
      return membershipFromPoints(*p, why);
    }
    v.allPointLists = false;
    const std::vector<std::string_view> w = blankSeparatedWords(d);
    // A single number is a singleton. On an output it becomes a "constant" term with that number
    // as its one parameter, whether or not the METHOD line has been read yet.
    if (w.size() == 1 && parseFloat(w[0]).status == FloatTextStatus::ok) {
      if (output) return MembershipDescription{"", "constant", {parseFloat(w[0]).value}};
      why = "a singleton input term has no counterpart";
      return std::nullopt;
    }
    if (w.empty()) return syntax("TERM " + quotedName(t.name) + " has no definition"), std::nullopt;
    std::vector<float> params;
    // The words after "Function" are not read as numbers, so they bring no "expected a number"
    // messages, and `params` stays empty.
    if (w[0] != "Function")
      for (size_t i = 1; i < w.size(); ++i) {
        const std::optional<float> p = number(w[i]);
        if (!p) return std::nullopt;
        params.push_back(*p);
      }
    return membershipFromPeer(w[0], params, system_.inputs.size(), why);
  }

  void term(ImportedVariable& v, const Statement& s, bool output) {
    // Skips the four letters of TERM, which variableStatement has matched in whatever letter case.
    const std::string_view body = trimBlanks(s.text.substr(4));
    const size_t assign = body.find(":=");
    if (assign == std::string_view::npos) return syntax("expected \"TERM name := ...\"");
    ImportedTerm t;
    t.name = std::string(trimBlanks(body.substr(0, assign)));
    t.line = line_;
    const std::string_view d = trimBlanks(body.substr(assign + 2));
    t.mf = {t.name, std::string(firstWord(d)), {}};  // kept for a refused term, so that the rules naming it still read
    std::string why;
    if (std::optional<MembershipDescription> mf = termFunction(v, t, d, output, why)) {
      t.mf = std::move(*mf);
      // Set after the move, which replaces the whole description, name included; singletons, for
      // one, arrive with an empty name.
      t.mf.name = t.name;
    } else {
      // An empty `why` means that the problem was recorded where it was found; reporting again
      // would double it.
      if (!why.empty()) unsupported("term " + quotedName(t.name) + " of " + where() + ": " + why);
      t.refused = true;
    }
    // Refused terms are added as well, marked by `refused`, so the terms behind them keep their
    // positions.
    v.terms.push_back(std::move(t));
  }

  void accumulation(std::string_view a) {
    const std::optional<std::string> name = operatorName(a, false);
    if (!name) return unsupported("ACCU " + quotedName(a) + " has no counterpart among the built-in methods (MAX, ASUM, SUM)");
    if (blockAccu_ && blockAccu_->first != *name)
      return unsupported("ACCU " + std::string(a) + " differs from an earlier rule block's (line " +
                         std::to_string(blockAccu_->second) + ")");
    // Held in the reader and not in system_, since accumulation belongs to outputs;
    // takeBlockAccumulation hands it to them at the end.
    blockAccu_ = std::make_pair(*name, line_);
  }

  void ruleBlockStatement(const Statement& s, std::string_view word) {
    const bool isAnd = sameKeyword(word, "AND"), isOr = sameKeyword(word, "OR"), isAct = sameKeyword(word, "ACT");
    if (isAnd || isOr || isAct || sameKeyword(word, "ACCU")) {
      // The four operators share the ":" form and differ in family: AND and ACT take the MIN and
      // PROD kind, OR and ACCU the MAX, ASUM and SUM kind.
      const std::optional<std::string_view> value = valueAfter(s.text, word, false);
      if (!value) return;
      if (isAnd) return blockOperator(system_.andMethod, "AND", *value, true);
      if (isOr) return blockOperator(system_.orMethod, "OR", *value, false);
      if (isAct) return blockOperator(system_.impMethod, "ACT", *value, true);
      return accumulation(*value);
    }
    std::string_view text = s.text;
    if (sameKeyword(word, "RULE")) {
      // The text up to the first colon is the rule's label; it is skipped and its number is not
      // checked. A rule may also start directly with IF.
      const size_t colon = text.find(':');
      if (colon == std::string_view::npos) return syntax("expected \"RULE n : IF ... THEN ...\"");
      text = trimBlanks(text.substr(colon + 1));
    } else if (!sameKeyword(word, "IF")) {
      return syntax("unexpected " + quotedName(word) + " in RULEBLOCK");
    }
    ImportedRule rule{text, line_, s.column, false};
    // What stands before the rule's own text, measured between two views of the same buffer. It is
    // empty for a rule that starts with IF.
    const std::string_view prefix = s.text.substr(0, static_cast<size_t>(text.data() - s.text.data()));
    const size_t newline = prefix.rfind('\n');
    rule.line += static_cast<size_t>(std::count(prefix.begin(), prefix.end(), '\n'));
    // With "RULE 1 : " (9 bytes) before it and the statement at column 3, the rule is at column
    // 12. If the prefix is "RULE 1 :", a newline and four blanks (13 bytes, newline at 8), the
    // column is 13 - 8 = 5 on the later line.
    rule.column = newline == std::string_view::npos ? s.column + prefix.size() : prefix.size() - newline;
    const size_t lastLine = rule.line + static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    // The marking comment is looked for on the line where the rule ends, which differs from
    // rule.line when the rule runs over several lines.
    rule.joinedByOr = std::binary_search(clean_.joinedByOrLines.begin(), clean_.joinedByOrLines.end(), lastLine);
    system_.rules.push_back(rule);
  }

  // Owns the text that the statements and the stored rules point into, so it has to live until
  // assembleImported is done with them.
  CommentFree clean_;
  ImportProblems problems_;
  ConversionNotes& notes_;
  ImportedSystem system_;
  // From a declared name to its position in system_.inputs or system_.outputs. Two maps, so an
  // input and an output may share a name.
  std::unordered_map<std::string, size_t> inputNames_, outputNames_;
  Block block_ = Block::none;
  // Lines of the opening keywords, kept for messages about a block that is not closed.
  size_t functionBlockLine_ = 0, blockLine_ = 0;
  std::optional<size_t> current_;  // the variable of the FUZZIFY or DEFUZZIFY block, by position
  std::optional<std::pair<std::string, size_t>> blockAccu_;
  bool reportedAfterEnd_ = false;
  size_t line_ = 1;
};

std::string fclOperator(std::string_view ours) {
  if (ours == "min") return "MIN";
  if (ours == "prod") return "PROD";
  if (ours == "max") return "MAX";
  if (ours == "probor") return "ASUM";
  // Reached by names without a short FCL word here; the reader takes the fuzzylite name back
  // through its peer lookups.
  return std::string(peerOperator(ours));  // "sum": fuzzylite's UnboundedSum
}

std::string fclMethod(std::string_view ours) {
  if (ours == "centroid") return "COG";
  if (ours == "bisector") return "COA";
  if (ours == "mom") return "MM";
  if (ours == "som") return "LM";
  if (ours == "lom") return "RM";
  if (ours == "wtaver") return "COGS";
  // The fallthrough stands for wtsum, the one method left of those that methodName knows by a
  // standard name.
  return "COGSS";
}

void writeTerms(std::ostringstream& out, const SystemDescription& s, const VariableDescription& v, bool sugenoOutput) {
  for (const MembershipDescription& mf : v.mf) {
    out << "  TERM " << mf.name << " :=";
    // A Sugeno output's terms are levels, not curves, so they are not tried as points. Other terms
    // are written as a point list where they have one, and by class name and parameters where not.
    if (const std::optional<PointList> p = sugenoOutput ? std::nullopt : pointsFromMembership(mf)) {
      for (const auto& [x, y] : *p) out << " (" << peerNumber(x) << ", " << peerNumber(y) << ")";
    } else if (sugenoOutput && mf.type == "constant") {
      // A bare number, which termFunction reads back as a "constant" term on an output.
      out << " " << peerNumber(mf.params[0]);
    } else {
      std::string why;
      // The result is used without a test, so the term must have a fuzzylite form; writeFcl calls
      // checkWritable before it gets here.
      const PeerTerm term = *peerFromMembership(mf, sugenoOutput, s.input.size(), why);
      out << " " << term.className;
      for (float x : term.params) out << " " << peerNumber(x);
    }
    out << ";\n";
  }
}

}  // namespace

SystemDescription readFcl(std::string_view text, const std::string& source, ConversionNotes& notes, bool atPeerPoints) {
  return FclReader(text, source, notes, atPeerPoints).read();
}

std::string writeFcl(const SystemDescription& s, ConversionNotes& notes) {
  // Must come first: the steps below write names as they are and take for granted that methods and
  // terms have an FCL form.
  checkWritable(s, "FCL", notes);
  const bool mamdani = s.type == kMamdaniType;
  std::ostringstream out;
  // Declarations go before the FUZZIFY and DEFUZZIFY blocks because the reader looks a block's
  // name up among the variables declared so far.
  out << "FUNCTION_BLOCK " << s.name << "\n\nVAR_INPUT\n";
  for (const VariableDescription& v : s.input) out << "  " << v.name << ": REAL;\n";
  out << "END_VAR\n\nVAR_OUTPUT\n";
  for (const VariableDescription& v : s.output) out << "  " << v.name << ": REAL;\n";
  out << "END_VAR\n";
  auto range = [&](const VariableDescription& v) {
    out << "  RANGE := (" << peerNumber(v.range[0]) << " .. " << peerNumber(v.range[1]) << ");\n";
  };
  for (const VariableDescription& v : s.input) {
    out << "\nFUZZIFY " << v.name << "\n";
    range(v);
    writeTerms(out, s, v, false);
    out << "END_FUZZIFY\n";
  }
  for (const VariableDescription& v : s.output) {
    out << "\nDEFUZZIFY " << v.name << "\n";
    range(v);
    writeTerms(out, s, v, !mamdani);
    out << "  METHOD : " << fclMethod(s.defuzzMethod) << ";\n";
    // A Sugeno system gets no ACCU line, while METHOD is written for both types.
    if (mamdani) out << "  ACCU : " << fclOperator(s.aggMethod) << ";\n";
    // The default is the middle of the output's range, the value vondrel gives when no rule fires:
    // a range of 0 to 30 writes 15.
    out << "  DEFAULT := " << peerNumber((v.range[0] + v.range[1]) / 2.0f) << ";\nEND_DEFUZZIFY\n";
  }
  out << "\nRULEBLOCK rules\n  AND : " << fclOperator(s.andMethod) << ";\n  OR : " << fclOperator(s.orMethod) << ";\n";
  // ACT is left out for other implication methods, since its place in the reader takes MIN and
  // PROD but no MAX or SUM kind.
  if (s.impMethod == "min" || s.impMethod == "prod") out << "  ACT : " << fclOperator(s.impMethod) << ";\n";
  for (size_t r = 0; r < s.rule.size(); ++r) {
    out << "  RULE " << r + 1 << " : " << peerRuleText(s, s.rule[r]) << ";";
    // Must stay on the line of the rule, after the ";": the reader matches this comment by line
    // number and, being a comment, it does not become part of the rule's text.
    if (needsJoinedByOr(s.rule[r])) out << "  // " << kJoinedByOr;
    out << "\n";
  }
  out << "END_RULEBLOCK\n\nEND_FUNCTION_BLOCK\n";
  return out.str();
}

}  // namespace vondrel::formats
