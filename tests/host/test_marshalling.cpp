// The conversions on their own, inside a call's context: imports consume their handle and copy
// once, a result's buffer changes owner without a copy, and exports give the array's extents.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/marshalling.h"
#include "boundary/module_context.h"
#include "runtime/runtime.h"
#include "tests/support/module_test.h"

namespace vondrel::testing {
namespace {

using runtime::Host;

class MarshallingTest : public ModuleTest {
 protected:
  HostContext ctx() const { return moduleContext(); }
  // Whether the handle is exactly a cls array of these extents.
  bool hasShape(HostArray h, HostClass cls, std::vector<int32_t> dims) {
    static const ArgumentPath path{"result", nullptr};
    try {
      hostCheckBuiltIn(ctx(), &path, h, cls, static_cast<int32_t>(dims.size()), dims.data());
      return true;
    } catch (const runtime::HostError&) {
      return false;
    }
  }
};

TEST_F(MarshallingTest, ImportsCopyOnceAndConsumeTheirHandle) {
  static const ArgumentPath path{"p", nullptr};
  const int32_t dims[] = {3, 1};
  HostArray column = hostCreateNumericArray(ctx(), 2, dims, HostClass::Single);
  const float v[] = {1.5f, -2.0f, 0x1p-149f};
  std::memcpy(hostGetData(ctx(), column), v, sizeof v);
  const int64_t handles = Host::instance().liveHandles();
  Owned<float> vector(1);
  importSingleVector(column, &path, vector.get());
  EXPECT_EQ(Host::instance().liveHandles(), handles - 1) << "the given handle was not consumed";
  EXPECT_EQ(extents(vector.get()), (std::vector<int32_t>{3}));
  EXPECT_EQ(values(vector.get()), (std::vector<float>(v, v + 3)));

  Owned<char> text;
  importCharRow(hostCreateString(ctx(), "gaussmf"), &path, text.get());
  EXPECT_TRUE(textEquals(text.get(), "gaussmf"));
  // An empty value counts as an empty row; nothing is allocated for it.
  const int32_t empty[] = {0, 0};
  Owned<uint8_t> bytes;
  importByteRow(hostCreateNumericArray(ctx(), 2, empty, HostClass::UInt8), &path, bytes.get());
  EXPECT_EQ(bytes->size[0], 1);
  EXPECT_EQ(bytes->size[1], 0);
  EXPECT_EQ(bytes->data, nullptr);
}

TEST_F(MarshallingTest, ASingleArrayIsHandedOverWithoutACopy) {
  SingleArray* strengths = createArray<float>(1);
  resizeVector(strengths, 3);
  strengths->data[2] = 0.25f;
  float* buffer = strengths->data;
  HostArray h = exportSingleArray(strengths);
  EXPECT_FALSE(strengths->ownsData);
  EXPECT_EQ(hostGetData(ctx(), h), buffer);
  // The one-dimensional result reaches the host as a column.
  EXPECT_TRUE(hasShape(h, HostClass::Single, {3, 1}));
  destroyArray(&strengths);  // frees the array, not the buffer the host now owns
  EXPECT_EQ(static_cast<float*>(hostGetData(ctx(), h))[2], 0.25f);
  hostDestroyArray(ctx(), &h);

  SingleArray* none = createArray<float>(2);
  resizeArray(none, 0, 4);  // no rows: no buffer was ever allocated
  HostArray e = exportSingleArray(none);
  EXPECT_TRUE(hasShape(e, HostClass::Single, {0, 4}));
  destroyArray(&none);
  hostDestroyArray(ctx(), &e);
}

TEST_F(MarshallingTest, CopyingExportsKeepTheExtentsAndEveryElement) {
  Owned<float> matrix;
  setMatrix(matrix.get(), 2, 2, {1, 2, 3, 4});
  HostArray m = exportSingleRow(matrix.get());
  EXPECT_TRUE(hasShape(m, HostClass::Single, {2, 2}));
  EXPECT_NE(hostGetData(ctx(), m), matrix->data);
  EXPECT_EQ(std::memcmp(hostGetData(ctx(), m), matrix->data, 4 * sizeof(float)), 0);
  Owned<uint8_t> bytes;
  resizeArray(bytes.get(), 1, 3);
  bytes->data[0] = 7;
  bytes->data[2] = 255;
  HostArray b = exportByteRow(bytes.get());
  EXPECT_TRUE(hasShape(b, HostClass::UInt8, {1, 3}));
  EXPECT_EQ(std::memcmp(hostGetData(ctx(), b), bytes->data, 3), 0);
  hostDestroyArray(ctx(), &m);
  hostDestroyArray(ctx(), &b);
}

}  // namespace
}  // namespace vondrel::testing
