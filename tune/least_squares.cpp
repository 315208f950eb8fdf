// Linear least squares over blocks of rows (Householder QR, merged block by block) and the fit of
// a Sugeno system's rule outputs with it.
#include <Eigen/Dense>
#include <algorithm>

#include "tune/tuning.h"

namespace vondrel::tuning {

namespace {

// Directions of the solution that the rows determine less than this fraction as well as the
// best-determined one (rules that barely fire on any row) are left at their minimum-norm value
// (0) rather than fitted to a few rows with huge coefficients, which the next change of the
// membership functions would turn into wild outputs.
constexpr double kRankThreshold = 1e-6;
// The most rule-output parameters one fit solves for: its triangle holds their square in doubles
// (10,000 of them: 800 MB).
constexpr size_t kMaxLevelParameters = 10000;

}  // namespace

LeastSquares::LeastSquares(size_t columns)
    : columns_(columns), triangle_(columns * columns, 0.0), rotated_(columns, 0.0) {}

void LeastSquares::addRows(const std::vector<double>& matrix, const std::vector<double>& rhs, size_t rows) {
  if (rows == 0 || columns_ == 0) return;
  const auto n = static_cast<Eigen::Index>(columns_);
  const auto held = static_cast<Eigen::Index>(height_);
  const auto added = static_cast<Eigen::Index>(rows);
  // The triangle so far stacked on the new rows; its QR gives the triangle of all rows so far.
  Eigen::MatrixXd stacked(held + added, n);
  Eigen::VectorXd b(held + added);
  const Eigen::Map<const Eigen::MatrixXd> triangle(triangle_.data(), n, n);
  stacked.topRows(held) = triangle.topRows(held);
  b.head(held) = Eigen::Map<const Eigen::VectorXd>(rotated_.data(), n).head(held);
  stacked.bottomRows(added) =
      Eigen::Map<const Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>>(matrix.data(), added, n);
  b.tail(added) = Eigen::Map<const Eigen::VectorXd>(rhs.data(), added);

  const Eigen::HouseholderQR<Eigen::MatrixXd> qr(stacked);
  const Eigen::VectorXd qtb = qr.householderQ().adjoint() * b;
  const Eigen::Index height = std::min(held + added, n);
  Eigen::Map<Eigen::MatrixXd> out(triangle_.data(), n, n);
  out.setZero();
  out.topRows(height) = qr.matrixQR().topRows(height).triangularView<Eigen::Upper>();
  Eigen::Map<Eigen::VectorXd> rotated(rotated_.data(), n);
  rotated.setZero();
  rotated.head(height) = qtb.head(height);
  height_ = static_cast<size_t>(height);
}

std::vector<double> LeastSquares::solve() const {
  std::vector<double> x(columns_, 0.0);
  if (height_ == 0) return x;
  const auto n = static_cast<Eigen::Index>(columns_);
  const auto h = static_cast<Eigen::Index>(height_);
  const Eigen::Map<const Eigen::MatrixXd> triangle(triangle_.data(), n, n);
  Eigen::CompleteOrthogonalDecomposition<Eigen::MatrixXd> cod;
  cod.setThreshold(kRankThreshold);
  cod.compute(triangle.topRows(h));
  const Eigen::VectorXd solution = cod.solve(Eigen::Map<const Eigen::VectorXd>(rotated_.data(), n).head(h));
  for (Eigen::Index i = 0; i < n; ++i) x[static_cast<size_t>(i)] = solution[i];
  return x;
}

void fitLevels(const SugenoModel& model, const Examples& data, int threads, SystemDescription& system) {
  const size_t columns = model.levelParameters();
  if (columns > kMaxLevelParameters)
    fail(kBadStart, "the rule outputs have " + std::to_string(columns) + " parameters; the least-squares fit takes at most " +
                        std::to_string(kMaxLevelParameters) + " (fewer rules, or constant rule outputs)");
  const size_t blocks = (data.rows + kModelBlockRows - 1) / kModelBlockRows;
  struct Block {
    std::vector<double> matrix, rhs;
    size_t rows = 0;
  };
  std::vector<Block> parts(blocks);
  forEachBlock(blocks, threads, [&](size_t b) {
    const size_t first = b * kModelBlockRows;
    const size_t count = std::min(kModelBlockRows, data.rows - first);
    parts[b].rows = model.designRows(data, first, count, parts[b].matrix, parts[b].rhs);
  });
  LeastSquares fit(columns);
  for (const Block& part : parts) fit.addRows(part.matrix, part.rhs, part.rows);
  model.writeLevels(fit.solve(), system);
}

}  // namespace vondrel::tuning
