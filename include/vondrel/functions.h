// Functions of the embedding program that a system names where it names no built-in: a
// membership function type, or an and, or, implication, aggregation or defuzzification method.
// The core entry calls such a name through the host, which finds it among the functions given to
// the evaluation (FunctionScope), then among those registered for the whole process.
//
//   vondrel::FunctionScope functions({{"mybell", [](std::span<const vondrel::Array> in, int) {
//     const float x = in[0].as<float>()[0];                     // the input value
//     return std::vector<vondrel::Array>{vondrel::Array::scalar(1.0 / (1.0 + x * x))};
//   }}});
//   vondrel::Evaluation e = system.evaluate(rows);              // calls mybell on this thread
//
// A function receives the host's arrays in the shapes its role gives them (a membership function
// (x, params); and/or (degrees); implication (degrees, strength); aggregation (sets);
// defuzzification (points, degrees) for Mamdani systems, (sum, strength) for Sugeno ones) and
// returns its result, which the core converts to single precision and checks against the shape
// its role expects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vondrel {

// The class of an array's elements.
enum class ArrayClass : uint8_t { float64, float32, int32, uint8, logical, text, structure };

namespace detail {
struct ArrayAccess;
struct FunctionScopeState;
}  // namespace detail

// An array passed to a function or returned by one: elements of one class in column-major order,
// at least two extents (a scalar is 1 x 1, a text a 1 x n row of chars). Copies share the
// elements; an array passed to a function is read-only.
class Array {
 public:
  // An empty 0 x 0 float64 array.
  Array();
  // A zero-filled array of the given class (not text or structure) and extents.
  static Array make(ArrayClass cls, std::span<const int32_t> dims);
  // A 1 x 1 float64 array.
  static Array scalar(double value);
  // A 1 x n text.
  static Array text(std::string_view text);

  Array(const Array& other);
  Array(Array&& other) noexcept;
  Array& operator=(const Array& other);
  Array& operator=(Array&& other) noexcept;
  ~Array();

  ArrayClass elementClass() const;
  std::span<const int32_t> dims() const;
  int32_t rows() const { return dims()[0]; }
  // The product of the extents after the first.
  int32_t cols() const;
  size_t size() const;  // the number of elements
  // The elements, of the type of the class (double, float, int32_t, uint8_t, bool for logical,
  // char for text); null for a structure.
  const void* data() const;
  template <class T>
  const T* as() const {
    return static_cast<const T*>(data());
  }
  // The elements of an array made with make(), to be filled; refuses an array that was passed in
  // (Error "vondrel:api:readOnly").
  void* mutableData();
  template <class T>
  T* mutableAs() {
    return static_cast<T*>(mutableData());
  }
  // The chars of a text.
  std::string text() const;
  // Element `index` converted to double (any class but text and structure).
  double number(size_t index = 0) const;

 private:
  friend struct detail::ArrayAccess;
  void* value_ = nullptr;  // the host's value, one counted reference
  bool readOnly_ = false;
};

// A function: receives its inputs and the number of results the caller asks for, and returns at
// least that many (the first is used even when none is asked for). It may throw Error, whose
// identifier and message end the evaluation, or any other exception, which ends it with
// "vondrel:host:functionFailed" and is kept as the Error's cause().
using Function = std::function<std::vector<Array>(std::span<const Array> inputs, int resultsAsked)>;

// The functions of the evaluations started on this thread while it lives, seen by the threads
// that evaluate their blocks of rows too: two evaluations on two threads may so each have a
// function of the same name. Scopes nest on a thread: the latest begun that has not ended is
// seen, before the functions registered for the process; they may end in any order and on any
// thread, each taking only its own functions away. A name of the host's own functions
// ("invoke", "sprintf", ...) is refused ("vondrel:api:reservedName").
class FunctionScope {
 public:
  explicit FunctionScope(std::vector<std::pair<std::string, Function>> functions);
  ~FunctionScope();
  FunctionScope(const FunctionScope&) = delete;
  FunctionScope& operator=(const FunctionScope&) = delete;

 private:
  std::unique_ptr<detail::FunctionScopeState> state_;
};

// Registers (or replaces) a function for every evaluation of the process, on every thread; a
// name of the host's own functions is refused as for a scope.
void registerFunction(std::string name, Function function);
void unregisterFunction(const std::string& name);
// True when the host has a function of that name, of its own ("invoke", "sprintf", ...) or
// registered: a system that names it evaluates without a scope.
bool isHostFunction(std::string_view name);

}  // namespace vondrel
