// The public functions API (include/vondrel/functions.h) over the host's named functions: an
// Array is a counted reference to a host value, and a Function is called as a host function,
// its Error turned into the host error that ends the call.
#include <array>
#include <utility>

#include "api/prepared.h"
#include "include/vondrel/functions.h"
#include "include/vondrel/vondrel.h"
#include "runtime/runtime.h"

namespace vondrel {

static_assert(static_cast<int>(ArrayClass::float64) == static_cast<int>(HostClass::Double) &&
                  static_cast<int>(ArrayClass::float32) == static_cast<int>(HostClass::Single) &&
                  static_cast<int>(ArrayClass::int32) == static_cast<int>(HostClass::Int32) &&
                  static_cast<int>(ArrayClass::uint8) == static_cast<int>(HostClass::UInt8) &&
                  static_cast<int>(ArrayClass::logical) == static_cast<int>(HostClass::Logical) &&
                  static_cast<int>(ArrayClass::text) == static_cast<int>(HostClass::Char) &&
                  static_cast<int>(ArrayClass::structure) == static_cast<int>(HostClass::Struct),
              "an array's class is the host class of its value");

namespace detail {

// An Array over a host value, and the host value of an Array.
struct ArrayAccess {
  static Array of(runtime::ValuePtr value, bool readOnly) {
    Array a;
    a.value_ = value.detach();
    a.readOnly_ = readOnly;
    return a;
  }
  // The host value an Array holds; an empty array's is made now.
  static runtime::ValuePtr take(Array& a) {
    if (a.value_ == nullptr) return runtime::Value::make(HostClass::Double, {0, 0});
    return runtime::ValuePtr::attach(static_cast<runtime::Value*>(std::exchange(a.value_, nullptr)));
  }
};

struct FunctionScopeState {
  explicit FunctionScopeState(std::vector<std::pair<std::string, runtime::HostFunction>> functions)
      : scope(std::move(functions)) {}
  runtime::FunctionScope scope;
};

}  // namespace detail

namespace {

runtime::Value& valueOf(void* value) { return *static_cast<runtime::Value*>(value); }

// The extents of an empty array, which holds no value.
constexpr int32_t kEmptyDims[2] = {0, 0};

// A copy of the reference a holder keeps by a plain pointer.
void* retained(void* value) {
  if (value == nullptr) return nullptr;
  runtime::ValuePtr held = runtime::ValuePtr::attach(static_cast<runtime::Value*>(value));
  runtime::ValuePtr copy = held;
  held.detach();
  return copy.detach();
}

void released(void* value) {
  if (value != nullptr) runtime::ValuePtr::attach(static_cast<runtime::Value*>(value)).reset();
}

// Runs a call of the host, giving the API's Error for its refusals.
template <class F>
decltype(auto) asError(F&& body) {
  try {
    return body();
  } catch (const runtime::HostError& e) {
    throw Error(e.identifier(), e.message(), {}, -1, e.cause());
  }
}

// Inputs of up to this many arrays are passed without an allocation.
constexpr size_t kInlineInputs = 8;

// The host function that calls `function` with the host's inputs as read-only Arrays and returns
// the host values of its results; its Error becomes the host error that ends the call.
runtime::HostFunction hostFunctionOf(Function function) {
  return [function = std::move(function)](int nOut, std::span<const runtime::ValuePtr> inputs) {
    std::array<Array, kInlineInputs> inline_;
    std::vector<Array> many;
    std::span<Array> arrays(inline_.data(), std::min(inputs.size(), kInlineInputs));
    if (inputs.size() > kInlineInputs) {
      many.resize(inputs.size());
      arrays = many;
    }
    for (size_t k = 0; k < inputs.size(); ++k) arrays[k] = detail::ArrayAccess::of(inputs[k], true);
    std::vector<Array> results;
    try {
      results = function(std::span<const Array>(arrays.data(), inputs.size()), nOut);
    } catch (const Error& e) {
      throw runtime::HostError(e.identifier(), e.message(), e.cause());
    }
    std::vector<runtime::ValuePtr> values;
    values.reserve(results.size());
    for (Array& r : results) values.push_back(detail::ArrayAccess::take(r));
    return values;
  };
}

}  // namespace

// ---- Arrays ------------------------------------------------------------------------------------

Array::Array() = default;

Array Array::make(ArrayClass cls, std::span<const int32_t> dims) {
  if (cls == ArrayClass::text || cls == ArrayClass::structure)
    throw Error(api::kBadInputs, "Array::make: texts are made with Array::text, and structures are not made here");
  return asError([&] { return detail::ArrayAccess::of(runtime::Value::make(static_cast<HostClass>(cls), dims), false); });
}

Array Array::scalar(double value) { return detail::ArrayAccess::of(runtime::Value::doubleScalar(value), false); }

Array Array::text(std::string_view text) { return detail::ArrayAccess::of(runtime::Value::charRow(text), false); }

Array::Array(const Array& other) : value_(retained(other.value_)), readOnly_(other.readOnly_) {}

Array::Array(Array&& other) noexcept
    : value_(std::exchange(other.value_, nullptr)), readOnly_(other.readOnly_) {}

Array& Array::operator=(const Array& other) {
  if (this != &other) {
    void* copy = retained(other.value_);
    released(value_);
    value_ = copy;
    readOnly_ = other.readOnly_;
  }
  return *this;
}

Array& Array::operator=(Array&& other) noexcept {
  if (this != &other) {
    released(value_);
    value_ = std::exchange(other.value_, nullptr);
    readOnly_ = other.readOnly_;
  }
  return *this;
}

Array::~Array() { released(value_); }

ArrayClass Array::elementClass() const {
  return value_ == nullptr ? ArrayClass::float64 : static_cast<ArrayClass>(valueOf(value_).cls());
}

std::span<const int32_t> Array::dims() const {
  if (value_ == nullptr) return kEmptyDims;
  const runtime::Extents& d = valueOf(value_).dims();
  return {d.data(), d.size()};
}

int32_t Array::cols() const { return value_ == nullptr ? 0 : valueOf(value_).cols(); }

size_t Array::size() const { return value_ == nullptr ? 0 : valueOf(value_).numel(); }

const void* Array::data() const {
  if (value_ == nullptr) return nullptr;
  const runtime::Value& v = valueOf(value_);
  return v.isStruct() ? nullptr : v.data();
}

void* Array::mutableData() {
  if (readOnly_) throw Error("vondrel:api:readOnly", "an array passed to a function cannot be changed; return a new one");
  if (value_ == nullptr) return nullptr;
  runtime::Value& v = valueOf(value_);
  return v.isStruct() ? nullptr : v.data();
}

std::string Array::text() const {
  if (value_ == nullptr) return {};
  return asError([&] { return valueOf(value_).text(); });
}

double Array::number(size_t index) const {
  return asError([&] {
    return value_ == nullptr ? runtime::Value::make(HostClass::Double, {0, 0})->number(index) : valueOf(value_).number(index);
  });
}

// ---- Functions ---------------------------------------------------------------------------------

namespace {

// Refuses a name of the host's own functions, which the core calls for its own ends ("invoke"
// finds every other function, "sprintf" forms messages): replacing one would change them.
void refuseHostsOwnName(const std::string& name) {
  if (runtime::Host::instance().hasBuiltInFunction(name))
    throw Error("vondrel:api:reservedName",
                "functions: '" + name + "' is a function of the host itself and cannot be replaced");
}

std::vector<std::pair<std::string, runtime::HostFunction>> hostFunctions(
    std::vector<std::pair<std::string, Function>> functions) {
  std::vector<std::pair<std::string, runtime::HostFunction>> out;
  for (auto& [name, function] : functions) {
    refuseHostsOwnName(name);
    out.emplace_back(std::move(name), hostFunctionOf(std::move(function)));
  }
  return out;
}

}  // namespace

FunctionScope::FunctionScope(std::vector<std::pair<std::string, Function>> functions)
    : state_(std::make_unique<detail::FunctionScopeState>(hostFunctions(std::move(functions)))) {}

FunctionScope::~FunctionScope() = default;

void registerFunction(std::string name, Function function) {
  refuseHostsOwnName(name);
  runtime::Host::instance().registerFunction(std::move(name), hostFunctionOf(std::move(function)));
}

void unregisterFunction(const std::string& name) { runtime::Host::instance().unregisterFunction(name); }

bool isHostFunction(std::string_view name) { return runtime::Host::instance().hasFunction(std::string(name)); }

HostCounts hostCounts() {
  const runtime::Host& host = runtime::Host::instance();
  return {host.liveAllocations(), host.liveHandles()};
}

}  // namespace vondrel
