// The error the tool library raises for a file, an option or a value it refuses: a stable
// identifier ("vondrel:file:parse") and a message that names the file and the place.
#pragma once

#include <exception>
#include <string>
#include <utility>

namespace vondrel::tool {

class ToolError : public std::exception {
 public:
  ToolError(std::string identifier, std::string message)
      : identifier_(std::move(identifier)), message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& identifier() const { return identifier_; }
  const std::string& message() const { return message_; }

 private:
  std::string identifier_;
  std::string message_;
};

}  // namespace vondrel::tool
