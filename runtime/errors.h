// The host's errors: the identifiers of its own refusals, the error that ends a call (with the
// row being evaluated and the exception that caused it), and raising one from a function.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace vondrel::runtime {

// Identifiers of the host's own errors.
inline constexpr const char* kWrongClass = "vondrel:host:wrongClass";          // a check met another class
inline constexpr const char* kWrongSize = "vondrel:host:wrongSize";            // a check met another size
inline constexpr const char* kComplexValue = "vondrel:host:complexValue";      // a check met a complex value
inline constexpr const char* kWrongFields = "vondrel:host:wrongFields";        // a check met other field names
inline constexpr const char* kOutOfMemory = "vondrel:host:outOfMemory";        // an allocation failed
inline constexpr const char* kBadConversion = "vondrel:host:badConversion";    // a class conversion is impossible
inline constexpr const char* kUndefinedFunction = "vondrel:host:undefinedFunction";  // no function of that name
inline constexpr const char* kTooFewResults = "vondrel:host:tooFewResults";    // a function returned too little
inline constexpr const char* kFunctionFailed = "vondrel:host:functionFailed";  // a function threw a foreign exception
inline constexpr const char* kBadFormat = "vondrel:host:badFormat";            // "sprintf" refused its format
inline constexpr const char* kBadArgument = "vondrel:host:badArgument";        // a built-in function got bad inputs
inline constexpr const char* kBadHandle = "vondrel:host:badHandle";            // not a live array handle here
inline constexpr const char* kBadContext = "vondrel:host:badContext";          // not a live context, or a bad record
inline constexpr const char* kBadScope = "vondrel:host:badScope";              // a scope left that was never entered
inline constexpr const char* kBadDimensions = "vondrel:host:badDimensions";    // negative or too many elements
inline constexpr const char* kBadBuffer = "vondrel:host:badBuffer";            // not a live module allocation
inline constexpr const char* kNoSuchField = "vondrel:host:noSuchField";        // a field or element that is absent
inline constexpr const char* kNotBuilt = "vondrel:host:notBuilt";              // an entry not built yet
// Prefix of the full identifiers of the module's diagnostic reports.
inline constexpr const char* kDiagnosticPrefix = "vondrel:diagnostic:";

// A host error: an identifier and a message. `cause` carries an exception of the embedding
// program (a Python exception, say) that a registered function raised.
class HostError : public std::exception {
 public:
  HostError(std::string identifier, std::string message, std::exception_ptr cause = nullptr);
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& identifier() const { return identifier_; }
  const std::string& message() const { return message_; }
  std::exception_ptr cause() const { return cause_; }
  // The row of the call's input matrix (from 0) whose evaluation raised it, or -1.
  int64_t row() const { return row_; }
  void setRow(int64_t row) { row_ = row; }

 private:
  std::string identifier_;
  std::string message_;
  std::exception_ptr cause_;
  int64_t row_ = -1;
};

// The row the module running on this thread last announced with hostSetRow (-1 when none).
int64_t currentRow();

// Raises a host error from inside a registered function or the embedding program.
[[noreturn]] void raiseError(std::string identifier, std::string message);

}  // namespace vondrel::runtime
