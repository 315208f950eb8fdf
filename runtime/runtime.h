// The standalone host's public interface for embedding programs (the command-line tool, the
// Python binding, tests): host values, the registry of named host functions, warnings, host
// errors and plug-in loading. The module itself never includes this header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <atomic>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "boundary/core_entry.h"
#include "boundary/host_runtime.h"
#include "runtime/small_blocks.h"
#include "runtime/value_ptr.h"
#include "runtime/warning_list.h"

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

// Bytes per element of a numeric, char or logical class (0 for structures).
constexpr size_t elementBytes(HostClass cls) {
  switch (cls) {
    case HostClass::Double: return sizeof(double);
    case HostClass::Single:
    case HostClass::Int32: return 4;
    case HostClass::UInt8:
    case HostClass::Logical:
    case HostClass::Char: return 1;
    case HostClass::Struct: return 0;
  }
  return 0;
}
// "double", "single", "int32", "uint8", "logical", "char", "struct".
std::string_view className(HostClass cls);

// The extents of a host value: a short list of int32, held inline up to four extents (a value
// of more keeps them on the heap), so that making a scalar or a row allocates nothing for them.
class Extents {
 public:
  using value_type = int32_t;
  using iterator = const int32_t*;
  using const_iterator = const int32_t*;

  Extents() = default;
  Extents(std::initializer_list<int32_t> list) { assign(list.begin(), list.size()); }
  Extents(std::span<const int32_t> list) { assign(list.data(), list.size()); }
  Extents(const std::vector<int32_t>& list) { assign(list.data(), list.size()); }
  Extents(const Extents& other) { assign(other.data(), other.size()); }
  Extents& operator=(const Extents& other) {
    if (this != &other) assign(other.data(), other.size());
    return *this;
  }
  ~Extents() { delete[] heap_; }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const int32_t* data() const { return heap_ != nullptr ? heap_ : inline_; }
  const int32_t* begin() const { return data(); }
  const int32_t* end() const { return data() + size_; }
  int32_t operator[](size_t k) const { return data()[k]; }
  int32_t front() const { return data()[0]; }
  int32_t back() const { return data()[size_ - 1]; }
  std::vector<int32_t> vector() const { return std::vector<int32_t>(begin(), end()); }

  void push_back(int32_t d);
  void set(size_t k, int32_t d) { (heap_ != nullptr ? heap_ : inline_)[k] = d; }
  void pop_back() { --size_; }
  void assign2(int32_t a, int32_t b) {
    int32_t* d = heap_ != nullptr ? heap_ : inline_;
    d[0] = a;
    d[1] = b;
    size_ = 2;
  }
  void assign(const int32_t* list, size_t n) {
    if (n > capacity_) reserveMore(n);
    int32_t* d = heap_ != nullptr ? heap_ : inline_;
    for (size_t k = 0; k < n; ++k) d[k] = list[k];
    size_ = static_cast<uint32_t>(n);
  }

  friend bool operator==(const Extents& a, const Extents& b) { return equal(a, b.data(), b.size()); }
  friend bool operator==(const Extents& a, const std::vector<int32_t>& b) { return equal(a, b.data(), b.size()); }

 private:
  static constexpr size_t kInline = 4;
  static bool equal(const Extents& a, const int32_t* b, size_t n);
  void reserveMore(size_t n);
  uint32_t size_ = 0;
  uint32_t capacity_ = kInline;
  int32_t* heap_ = nullptr;  // more extents than kInline
  int32_t inline_[kInline] = {};
};

// One host value: a real array of any number of dimensions (at least 2), column-major, or a
// structure array whose elements hold one value (or none) per field.
class Value {
 public:
  // Numeric, char or logical array of the given dimensions, zero-filled.
  static ValuePtr make(HostClass cls, const Extents& dims);
  // make(cls, {rows, cols}). `home`, when given, is the context on whose thread the value is made:
  // its storage comes from, and when freed on that thread returns to, blocks the context keeps.
  static ValuePtr matrix(HostClass cls, int32_t rows, int32_t cols, HostContext home = nullptr);
  static ValuePtr scalar(HostClass cls, double v, HostContext home = nullptr);  // converted with hostCoerceToClass rules
  static ValuePtr doubleScalar(double v) { return scalar(HostClass::Double, v); }
  static ValuePtr singleRow(std::span<const float> values);  // 1 x n single
  static ValuePtr singleMatrix(int32_t rows, int32_t cols, std::span<const float> columnMajor);
  static ValuePtr charRow(std::string_view text, HostContext home = nullptr);  // 1 x n char
  static ValuePtr byteRow(std::span<const uint8_t> bytes);   // 1 x n uint8
  static ValuePtr structure(const Extents& dims, std::vector<std::string> fieldNames);
  // Field names that structures share (they are never changed in place): a structure made from
  // a shared list checks no names and copies none.
  using FieldNames = std::shared_ptr<const std::vector<std::string>>;
  static FieldNames checkedFieldNames(std::vector<std::string> fieldNames);  // refuses empty or repeated names
  static ValuePtr structure(const Extents& dims, FieldNames fieldNames, HostContext home = nullptr);
  // A numeric array over memory the embedding program owns (a numpy buffer, say): the data is
  // not copied and not freed; `owner` is kept alive as long as the value.
  static ValuePtr wrap(HostClass cls, const Extents& dims, void* data, std::shared_ptr<void> owner);

  // Only Value's own factories can name the key.
  struct Key {
    explicit Key() = default;
  };
  explicit Value(Key) {}
  ~Value();
  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;

  HostClass cls() const { return cls_; }
  bool isStruct() const { return cls_ == HostClass::Struct; }
  const Extents& dims() const { return dims_; }
  size_t numel() const { return numel_; }
  // A 2-D extent view: rows = dims[0], cols = product of the rest.
  int32_t rows() const { return dims_[0]; }
  int32_t cols() const;
  bool isComplex() const { return complex_; }
  void setComplex(bool c) { complex_ = c; }  // only for tests of the "real" checks

  void* data() { return data_; }
  const void* data() const { return data_; }
  template <class T> T* as() { return static_cast<T*>(data_); }
  template <class T> const T* as() const { return static_cast<const T*>(data_); }
  std::string text() const;                 // the chars of a char array
  double number(size_t index = 0) const;    // element converted to double (numeric, char, logical)

  // Structures.
  const std::vector<std::string>& fieldNames() const { return fieldNames_ ? *fieldNames_ : kNoFieldNames; }
  int fieldIndex(std::string_view name) const;  // -1 when absent
  ValuePtr field(size_t element, std::string_view name) const;  // null when absent or unset
  ValuePtr field(size_t element, size_t fieldNumber) const;
  void setField(size_t element, std::string_view name, ValuePtr value);  // adds the field if new
  // Sets field `fieldNumber` (below the field count) of element `element` (below numel).
  void setField(size_t element, size_t fieldNumber, ValuePtr value) {
    fields_[element * fieldNames().size() + fieldNumber] = std::move(value);
  }

  // Takes a buffer of `bytes` bytes from hostAlloc, which the host's tables no longer hold, as
  // the element storage (frees the previous one).
  void adoptData(void* buffer, size_t bytes);
  void setDims(const Extents& dims);
  ValuePtr deepCopy() const;

 private:
  static ValuePtr blank(HostContext home = nullptr);
  static void destroy(Value* v) noexcept;  // with its last reference
  friend class ValuePtr;
  HostContext home_ = nullptr;  // the context whose blocks hold the value, or null
  std::atomic<uint32_t> refs_{1};  // the references to this value (ValuePtr)
  // Sets the extents, normalised (at least two, no trailing unit extents beyond the second),
  // and the element count, refusing negative extents and counts whose storage of
  // `bytesPerElement` each would not fit in memory.
  void setExtents(const Extents& dims, size_t bytesPerElement);
  HostClass cls_ = HostClass::Double;
  Extents dims_{0, 0};
  size_t numel_ = 0;
  bool complex_ = false;
  void* data_ = nullptr;
  bool ownsData_ = true;
  size_t capacityBytes_ = 0;  // bytes the element storage holds
  std::shared_ptr<void> owner_;
  static const std::vector<std::string> kNoFieldNames;
  FieldNames fieldNames_;  // null: no fields
  // Element-major: fields_[element * nFields + field]; a small structure's list is a recycled block.
  std::vector<ValuePtr, SmallBlockAllocator<ValuePtr>> fields_;
  // The elements of a small array (scalars, short texts) live here instead of in a buffer of
  // their own.
  static constexpr size_t kInlineBytes = 32;
  alignas(16) unsigned char inline_[kInlineBytes] = {};
};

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


// A named host function: receives the inputs and the number of results asked for, returns at
// least that many values (the first is returned even when none was asked for, if present).
// It may throw HostError (or raiseError) to fail the call.
using HostFunction = std::function<std::vector<ValuePtr>(int nOut, std::span<const ValuePtr> inputs)>;

// The named functions of one evaluation. While one is current on a thread, a call by name made
// on that thread looks in it first, then among the registered functions and the built-ins. Two
// evaluations on two threads may so each have a function of the same name, and neither touches
// the registry or waits for the other. Scopes nest on a thread: the innermost one is current,
// and the functions of an outer one are not seen meanwhile (each evaluation sees its own).
class FunctionScope {
 public:
  explicit FunctionScope(std::vector<std::pair<std::string, HostFunction>> functions);
  ~FunctionScope();
  FunctionScope(const FunctionScope&) = delete;
  FunctionScope& operator=(const FunctionScope&) = delete;

  // The function of that name in this scope, or null.
  const HostFunction* find(std::string_view name) const;
  // The scope current on this thread, or null.
  static const FunctionScope* current();

  // Makes a scope (or none, for null) current on this thread for its lifetime: a thread that
  // evaluates rows for an evaluation started on another one sees that evaluation's functions.
  class Use {
   public:
    explicit Use(const FunctionScope* scope);
    ~Use();
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

   private:
    const FunctionScope* outer_;
  };

 private:
  const FunctionScope* outer_;
  std::vector<std::pair<std::string, HostFunction>> functions_;
};

// Raises a host error from inside a registered function or the embedding program.
[[noreturn]] void raiseError(std::string identifier, std::string message);

// The host: the registry of named functions, the message catalogue, warnings and at-exit hooks.
// One per process.
class Host {
 public:
  static Host& instance();

  // Registers (or replaces) a named function; "invoke", "transpose", "message", "warning",
  // "throwWarning", "throwError" and "sprintf" are built in. A registered function shadows a
  // built-in of the same name; unregistering it brings the built-in back.
  void registerFunction(std::string name, HostFunction fn);
  void unregisterFunction(const std::string& name);
  bool hasFunction(const std::string& name) const;
  // Calls a named function as hostCall does: the current FunctionScope's function of that name,
  // else the registered one, else the built-in; an unknown name raises
  // "vondrel:host:undefinedFunction".
  std::vector<ValuePtr> call(std::string_view name, int nOut, std::span<const ValuePtr> inputs);

  // Warnings raised by "warning" and "throwWarning" go to the innermost WarningCapture of the
  // raising thread; without one, to the handler (set by the embedding program; none by default)
  // and to the host's list.
  void setWarningHandler(std::function<void(const Warning&)> handler);
  void raiseWarning(Warning w);
  // A warning whose message the catalogue forms when it is read (WarningList::addReport), in the
  // row this thread announced last.
  void raiseReport(std::string_view function, std::string_view prefix, std::string_view name,
                   std::span<const ValuePtr> arguments);
  std::vector<Warning> takeWarnings();  // the host's list since the last take
  WarningList takeWarningList();        // the same, messages not formed

  // Forms a message from the catalogue: identifier plus arguments as text.
  std::string formatMessage(std::string_view identifier, std::span<const std::string> arguments) const;

  // Runs the at-exit hooks registered with hostAtExit (each once), as at shutdown.
  void runAtExitHooks();

  // Module allocations (hostAlloc, hostAllocZeroed) not yet freed or handed to a host value.
  int64_t liveAllocations() const;
  // Host array handles that are alive in any context.
  int64_t liveHandles() const;
  // Module allocations made since the process started (freed or not).
  int64_t allocationsMade() const;

 private:
  Host();
  struct State;
  std::unique_ptr<State> state_;
};

// The arguments of one call of the core entry: the records are the caller's; the six results
// are given empty (initCoreResult) and come back sized and filled.
struct CoreArguments {
  const SingleArray* inputs = nullptr;
  const FuzzySystem* fis = nullptr;
  const DiagnosticOptions* diagnostics = nullptr;
  double numSamples = 0;
  SingleArray* results[6] = {};
};

// An empty result of the core entry over `size` (dimCount extents, zeroed here): no buffer,
// capacity 0, owning; dimCount 1 for the fifth result (the firing strengths), 2 otherwise.
void initCoreResult(SingleArray& result, int32_t* size, int32_t dimCount);
// Releases the buffer the core entry gave a result (in the call's context, or after it) and
// leaves it empty again.
void freeCoreResult(SingleArray& result);

// While one lives, the warnings raised on its thread are collected by it instead of the host's
// list (and its handler): an evaluation's own warnings, in order, apart from those of
// evaluations on other threads. Captures nest; the innermost collects.
class WarningCapture {
 public:
  WarningCapture();
  ~WarningCapture();
  WarningCapture(const WarningCapture&) = delete;
  WarningCapture& operator=(const WarningCapture&) = delete;
  // The warnings collected so far, which it forgets.
  WarningList take();

 private:
  friend class Host;
  WarningCapture* outer_;
  WarningList warnings_;
};

// A loaded plug-in module.
class Plugin {
 public:
  // Loads a module file: checks qebfilerequiredapiversion against the host's release code and
  // the presence of every entry; refuses with "vondrel:host:badPlugin" naming the file.
  static Plugin load(const std::string& path);
  ~Plugin();
  Plugin(Plugin&&) noexcept;
  Plugin& operator=(Plugin&&) noexcept;

  // Calls qebFunction with the arguments, asking for nOut results. Returns the results, or
  // throws the HostError that ended the call (after its cleanup ran and its context was freed).
  std::vector<ValuePtr> call(int nOut, std::span<const ValuePtr> arguments) const;
  // Calls the core entry `vondrel` on records the caller built (boundary/core_entry.h), in a
  // context of its own on the calling thread: vondrel_initialize, vondrel, then `consume` (which
  // reads the results and releases them with freeCoreResult while the context is open), then
  // vondrel_terminate. Throws the HostError that ended the call, with its row, after the call's
  // cleanup ran and its context was freed; the results are then the caller's to free. Calls on
  // different threads run at the same time.
  void callCore(const CoreArguments& arguments, const std::function<void()>& consume) const;
  // Calls zelkoQebFcnProperties.
  ValuePtr buildProperties() const;
  // The address of an exported entry (null when absent).
  void* entry(const char* name) const;
  const std::string& path() const { return path_; }

 private:
  Plugin() = default;
  std::string path_;
  void* handle_ = nullptr;
  // The entries callCore calls, looked up once.
  CoreEntry core_ = nullptr;
  LifecycleEntry initialize_ = nullptr;
  LifecycleEntry terminate_ = nullptr;
};

// The module file found from the runtime library's own place: beside it (a build tree, the
// Python package) or in the "vondrel" folder beside it (an installed tree).
std::string defaultPluginPath();

}  // namespace vondrel::runtime
