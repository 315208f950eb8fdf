// The build-properties entry of the module file: the structure's fields in order, the entry
// point's values, and the resolved-functions array recorded when the module was built.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "runtime/runtime.h"
#include "runtime/serialized_array.h"

namespace vondrel::testing {
namespace {

using runtime::Value;
using runtime::ValuePtr;

// The module file is loaded on the first call and stays loaded for the rest of the run through the
// static. Only buildProperties() runs again each time, which the last test relies on to compare
// two separate results from one loaded module.
ValuePtr properties() {
  static const runtime::Plugin plugin = runtime::Plugin::load(runtime::defaultPluginPath());
  return plugin.buildProperties();
}

// Reads the elements by linear index as doubles, whatever their class, so the logical row below
// can be compared with plain numbers.
std::vector<double> numbers(const Value& v) {
  std::vector<double> out;
  for (size_t i = 0; i < v.numel(); ++i) out.push_back(v.number(i));
  return out;
}

TEST(BuildPropertiesTest, TheStructureHoldsFourFieldsAndLeavesCoverageInfoEmpty) {
  const ValuePtr p = properties();
  // An assertion rather than an expectation, because the field reads below make sense only on a
  // structure.
  ASSERT_TRUE(p->isStruct());
  EXPECT_EQ(p->dims(), (std::vector<int32_t>{1, 1}));
  EXPECT_EQ(p->fieldNames(), (std::vector<std::string>{"Version", "ResolvedFunctions", "EntryPoints", "CoverageInfo"}));
  // The name is listed among the fields, yet reading it gives a null pointer: the field exists and
  // has no value.
  EXPECT_EQ(p->field(0, "CoverageInfo"), nullptr);
  EXPECT_EQ(p->field(0, "Version")->cls(), HostClass::Char);
  EXPECT_EQ(p->field(0, "Version")->text(), "38.1");
}

TEST(BuildPropertiesTest, TheEntryPointDescribesTheGateway) {
  const ValuePtr entry = properties()->field(0, "EntryPoints");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->dims(), (std::vector<int32_t>{1, 1}));
  EXPECT_EQ(entry->fieldNames(), (std::vector<std::string>{"Name", "NumberOfInputs", "NumberOfOutputs",
                                                           "ConstantInputs", "FullPath", "TimeStamp"}));
  EXPECT_EQ(entry->field(0, "Name")->text(), "vondrel");
  for (const char* name : {"NumberOfInputs", "NumberOfOutputs", "TimeStamp"}) {
    EXPECT_EQ(entry->field(0, name)->cls(), HostClass::Double) << name;
    EXPECT_EQ(entry->field(0, name)->dims(), (std::vector<int32_t>{1, 1})) << name;
  }
  // The counts match the gateway's four arguments and the six results of an evaluation; changing
  // either signature means updating them here.
  EXPECT_EQ(entry->field(0, "NumberOfInputs")->number(), 4.0);
  EXPECT_EQ(entry->field(0, "NumberOfOutputs")->number(), 6.0);
  const ValuePtr constant = entry->field(0, "ConstantInputs");
  EXPECT_EQ(constant->cls(), HostClass::Logical);
  EXPECT_EQ(constant->dims(), (std::vector<int32_t>{1, 4}));
  // One flag per argument, all zero: none of the four is declared constant.
  EXPECT_EQ(numbers(*constant), (std::vector<double>{0, 0, 0, 0}));
  EXPECT_EQ(entry->field(0, "FullPath")->text(), "engine\\vondrel\\core\\vondrel.cpp");
  // Built after 10 July 2018 and not after now (serial day numbers, day 719529 is 1 January 1970).
  const double stamp = entry->field(0, "TimeStamp")->number();
  EXPECT_GT(stamp, 737251.7036574074);
  // Seconds since 1970 divided by 86400 give days, so 43200 seconds become 719529.5. The clock
  // value does not depend on the time zone, so a stamp written in local time ahead of it could
  // exceed this bound shortly after a build.
  EXPECT_LE(stamp, 719529.0 + static_cast<double>(std::time(nullptr)) / 86400.0);
}

TEST(BuildPropertiesTest, ResolvedFunctionsRecordTheModulesSources) {
  const ValuePtr resolved = properties()->field(0, "ResolvedFunctions");
  ASSERT_NE(resolved, nullptr);
  ASSERT_TRUE(resolved->isStruct());
  EXPECT_EQ(resolved->fieldNames(),
            (std::vector<std::string>{"context", "lineNumber", "name", "dominantType", "resolved", "fileTimeLo",
                                      "fileTimeHi", "srcFileTimeLo", "srcFileTimeHi", "FileCheckSum", "rhs", "lhs"}));
  ASSERT_EQ(resolved->rows(), 1);
  ASSERT_GT(resolved->numel(), 0u);
  bool invoke = false;
  bool exp = false;
  for (size_t e = 0; e < resolved->numel(); ++e) {
    SCOPED_TRACE(e);
    const std::string context = resolved->field(e, "context")->text();
    const std::string file = context.substr(0, context.find('>'));
    // Sources of the module, named relative to the source tree.
    const std::string folder = file.substr(0, file.find('/') + 1);
    EXPECT_TRUE(folder == "numerics/" || folder == "boundary/" || folder == "model/" || folder == "membership/" || folder == "diagnostics/" ||
                folder == "inference/" || folder == "output/" || folder == "engine/" || folder == "host/")
        << context;
    EXPECT_GE(resolved->field(e, "lineNumber")->number(), 1.0);
    for (const char* word : {"fileTimeLo", "fileTimeHi", "FileCheckSum"}) {
      const double v = resolved->field(e, word)->number();
      EXPECT_TRUE(v >= 0 && v < 4294967296.0 && v == static_cast<double>(static_cast<uint64_t>(v))) << word;
    }
    const std::string name = resolved->field(e, "name")->text();
    const std::string target = resolved->field(e, "resolved")->text();
    invoke = invoke || (name == "invoke" && target == "host:invoke");
    exp = exp || (name == "vondrel_expf" && target == "numerics/exact_math.h:vondrel_expf" &&
                  resolved->field(e, "rhs")->number() == 1.0);
  }
  EXPECT_TRUE(invoke) << "no host call of invoke recorded";
  EXPECT_TRUE(exp) << "no call of exp recorded";
}

TEST(BuildPropertiesTest, EveryCallBuildsANewEqualStructure) {
  const ValuePtr first = properties();
  const ValuePtr second = properties();
  // Different pointers show that a new structure was built, and the nested array is checked as
  // well because a new outer structure could still share its contents.
  EXPECT_NE(first.get(), second.get());
  EXPECT_NE(first->field(0, "ResolvedFunctions").get(), second->field(0, "ResolvedFunctions").get());
  // Equality is tested on the serialized form, which covers nested values too. This has to precede
  // the edit below, after which the two structures are meant to differ.
  EXPECT_EQ(runtime::serializeValue(*first), runtime::serializeValue(*second));
  // Edits a nested structure of the first result; the second still reading "vondrel" shows that
  // the two do not share it.
  first->field(0, "EntryPoints")->setField(0, "Name", Value::charRow("changed"));
  EXPECT_EQ(second->field(0, "EntryPoints")->field(0, "Name")->text(), "vondrel");
}

}  // namespace
}  // namespace vondrel::testing
