// Numerical toolkit: exactness of the finite differences and quadratures on
// polynomials, interpolation, stencil search, extrema, phase unwrapping, the
// small formulas with their limits and fatal errors, directory creation.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "Orvalis.h"
#include "test_helpers.h"
#include "internal/Toolkit.h"

namespace {

constexpr double kEps = std::numeric_limits<double>::epsilon();

// Polynomial sum c[k] x^k with its first and second derivatives.
struct Poly {
  std::vector<double> c;
  double operator()(double x) const {
    double s = 0.;
    for (size_t k = c.size(); k-- > 0;) s = s * x + c[k];
    return s;
  }
  double d1(double x) const {
    double s = 0.;
    for (size_t k = c.size(); k-- > 1;) s = s * x + k * c[k];
    return s;
  }
  double d2(double x) const {
    double s = 0.;
    for (size_t k = c.size(); k-- > 2;) s = s * x + k * (k - 1) * c[k];
    return s;
  }
  // Antiderivative vanishing at 0.
  double integral(double x) const {
    double s = 0.;
    for (size_t k = c.size(); k-- > 0;) s = s * x + c[k] / (k + 1);
    return s * x;
  }
};

// A strictly increasing grid with uneven spacings (ratios up to ~3).
std::vector<double> uneven_grid(int n, double x0) {
  std::vector<double> x(n);
  x[0] = x0;
  for (int i = 1; i < n; i++) x[i] = x[i - 1] + 0.15 + 0.3 * std::fabs(std::sin(1.7 * i));
  return x;
}

// ---------------------------------------------------------------------------
// Small formulas
// ---------------------------------------------------------------------------

TEST(Factorial, TableAgreesWithGammaAndRecursionContinuesIt) {
  EXPECT_EQ(fact(0), 1.);
  EXPECT_EQ(fact(1), 1.);
  EXPECT_EQ(fact(20), 2432902008176640000.);  // exact in a double
  for (int n = 1; n <= 40; n++) {
    EXPECT_NEAR(fact(n) / std::tgamma(n + 1.), 1., 1e-13) << n;
    EXPECT_NEAR(fact(n) / (n * fact(n - 1)), 1., 4 * kEps) << n;
  }
  // Beyond the table the value is the recursion itself.
  EXPECT_EQ(fact(36), 36. * fact(35));
  EXPECT_EQ(fact(38), 38. * (37. * (36. * fact(35))));
  EXPECT_FATAL(fact(-1), "computing a negative factorial.");
}

TEST(Eulerlog, EqualsGammaPlusLog2mPlusHalfLogX) {
  // Same value whether ln m comes from the table (m <= 7) or not (m = 8, 9).
  for (int m = 1; m <= 9; m++) {
    for (double x : {1e-4, 0.04, 0.25, 1.0}) {
      const double expect = EulerGamma + std::log(2. * m) + 0.5 * std::log(x);
      EXPECT_NEAR(Eulerlog(x, m), expect, 1e-14) << "m=" << m << " x=" << x;
    }
  }
}

TEST(MassRatio, LimitsAndInverse) {
  EXPECT_EQ(q_to_nu(1.), 0.25);
  EXPECT_EQ(q_to_nu(0.), 0.);
  EXPECT_EQ(q_to_nu(-2.), 0.);
  EXPECT_EQ(nu_to_X1(0.25), 0.5);
  EXPECT_EQ(nu_to_X1(0.), 1.);
  // Test-mass limit: nu ~ 1/q.
  EXPECT_NEAR(q_to_nu(1e6) * 1e6, 1., 3e-6);
  // nu_to_X1 inverts q_to_nu: X1 = q/(1+q) for q >= 1.
  for (double q : {1., 1.5, 2., 4., 10., 100.})
    EXPECT_NEAR(nu_to_X1(q_to_nu(q)), q / (1. + q), 1e-12) << q;
  // Symmetric under q -> 1/q.
  EXPECT_NEAR(q_to_nu(3.), q_to_nu(1. / 3.), 1e-16);
  EXPECT_FATAL(nu_to_X1(0.26), "sym mass ratio is defined 0<= nu <= 1/4.");
  EXPECT_FATAL(nu_to_X1(-1e-3), "sym mass ratio is defined 0<= nu <= 1/4.");
}

TEST(Units, KeplerRadiusAndTimeConversions) {
  for (double M : {1., 2.8, 60.}) {
    for (double f : {10., 20., 200.}) {
      // Kepler: r^3 Omega^2 = 1 with M Omega = pi f M T_sun.
      const double Omg = Pi * f * M * MSUN_S;
      const double r0 = radius0(M, f);
      EXPECT_NEAR(r0 * r0 * r0 * Omg * Omg, 1., 1e-14);
    }
    EXPECT_NEAR(time_units_factor(M) * M * MSUN_S, 1., kEps);
    EXPECT_NEAR(time_units_conversion(M, 3.) / (3. * time_units_factor(M)), 1., 2 * kEps);
  }
  // One solar mass is 4.925... microseconds.
  EXPECT_NEAR(time_units_conversion(1., 4.925491025543576e-6), 1., kEps);
}

// ---------------------------------------------------------------------------
// Finite differences and quadrature
// ---------------------------------------------------------------------------

TEST(UniformDerivatives, D0ExactOnQuarticsD2ExactOnQuintics) {
  const Poly quartic{{0.3, -1.2, 0.7, 0.45, -0.21}};
  const Poly quintic{{0.3, -1.2, 0.7, 0.45, -0.21, 0.087}};
  const double dx = 0.3, x0 = -1.1;
  for (int n : {5, 6, 7, 12}) {
    std::vector<double> f(n), df(n, 1e300);
    for (int i = 0; i < n; i++) f[i] = quartic(x0 + i * dx);
    ASSERT_EQ(D0(f.data(), dx, n, df.data()), 0);
    for (int i = 0; i < n; i++)
      EXPECT_NEAR(df[i], quartic.d1(x0 + i * dx), 1e-12) << "n=" << n << " i=" << i;
  }
  for (int n : {6, 7, 15}) {
    std::vector<double> f(n), d2f(n, 1e300);
    for (int i = 0; i < n; i++) f[i] = quintic(x0 + i * dx);
    ASSERT_EQ(D2(f.data(), dx, n, d2f.data()), 0);
    for (int i = 0; i < n; i++)
      EXPECT_NEAR(d2f[i], quintic.d2(x0 + i * dx), 1e-10) << "n=" << n << " i=" << i;
  }
}

TEST(UniformDerivatives, FourthOrderConvergenceOnSmoothFunction) {
  // Halving dx lowers the worst error (ends included) by about 2^4.
  auto worst = [](int n) {
    const double dx = 1. / (n - 1);
    std::vector<double> f(n), df(n);
    for (int i = 0; i < n; i++) f[i] = std::sin(3. * i * dx);
    D0(f.data(), dx, n, df.data());
    double e = 0.;
    for (int i = 0; i < n; i++) e = std::max(e, std::fabs(df[i] - 3. * std::cos(3. * i * dx)));
    return e;
  };
  const double ratio = worst(41) / worst(81);
  EXPECT_GT(ratio, 12.);
  EXPECT_LT(ratio, 20.);
}

TEST(NonUniformDerivatives, D0x4ExactOnQuarticsD0x2OnLines) {
  const Poly quartic{{-0.4, 0.9, 1.3, -0.6, 0.25}};
  for (int n : {5, 6, 9}) {
    std::vector<double> x = uneven_grid(n, -0.8), f(n), df(n, 1e300);
    for (int i = 0; i < n; i++) f[i] = quartic(x[i]);
    ASSERT_EQ(D0_x_4(f.data(), x.data(), n, df.data()), 0);
    for (int i = 0; i < n; i++) EXPECT_NEAR(df[i], quartic.d1(x[i]), 1e-11) << n << " " << i;
  }
  const int n = 7;
  std::vector<double> x = uneven_grid(n, 2.), f(n), df(n);
  for (int i = 0; i < n; i++) f[i] = 4. - 2.5 * x[i];
  ASSERT_EQ(D0_x_2(f.data(), x.data(), n, df.data()), 0);
  for (int i = 0; i < n; i++) EXPECT_NEAR(df[i], -2.5, 1e-13);
}

TEST(NonUniformDerivatives, LagrangeBasisDerivativesSumToZero) {
  // sum_j l_j(x) = 1, so the derivatives of the basis sum to 0 at every
  // node; and d4 of y = x gives 1.
  std::vector<double> x = uneven_grid(5, 0.3);
  for (int i = 0; i < 5; i++) {
    double s = 0.;
    for (int j = 0; j < 5; j++) s += l_deriv(x.data(), i, j);
    EXPECT_NEAR(s, 0., 1e-12) << i;
    EXPECT_NEAR(d4(x.data(), x.data(), i), 1., 1e-12) << i;
  }
}

TEST(Quadrature, Cumint3ExactOnCubicsOnUnevenGrids) {
  const Poly cubic{{0.5, -1.1, 2.3, -0.7}};
  for (int n : {4, 5, 10, 31}) {
    std::vector<double> x = uneven_grid(n, -1.3), f(n), sum(n, 1e300);
    for (int i = 0; i < n; i++) f[i] = cubic(x[i]);
    const double total = cumint3(f.data(), x.data(), n, sum.data());
    for (int i = 0; i < n; i++)
      EXPECT_NEAR(sum[i], cubic.integral(x[i]) - cubic.integral(x[0]), 1e-12) << n << " " << i;
    EXPECT_EQ(total, sum[n - 1]);
  }
}

TEST(Quadrature, CumtrapzExactOnLinesAndUnitSpacingWithoutGrid) {
  const int n = 6;
  std::vector<double> x = uneven_grid(n, 0.), f(n), sum(n);
  for (int i = 0; i < n; i++) f[i] = 1. + 2. * x[i];
  const double total = cumtrapz(f.data(), x.data(), n, sum.data());
  for (int i = 0; i < n; i++) EXPECT_NEAR(sum[i], x[i] + x[i] * x[i] - (x[0] + x[0] * x[0]), 1e-13);
  EXPECT_EQ(total, sum[n - 1]);
  // Null grid: unit spacing. f = i integrates to i^2/2.
  for (int i = 0; i < n; i++) f[i] = i;
  EXPECT_DOUBLE_EQ(cumtrapz(f.data(), nullptr, n, sum.data()), 12.5);
  EXPECT_DOUBLE_EQ(sum[3], 4.5);
  EXPECT_EQ(cumtrapz(f.data(), nullptr, 1, sum.data()), 0.);
}

TEST(Quadrature, TooFewPointsAreFatal) {
  double f[6] = {0}, x[6] = {0, 1, 2, 3, 4, 5}, out[6];
  EXPECT_THROW(D0(f, 1., 4, out), FatalError);
  EXPECT_THROW(D2(f, 1., 5, out), FatalError);
  EXPECT_THROW(D0_x_4(f, x, 4, out), FatalError);
  EXPECT_THROW(cumint3(f, x, 3, out), FatalError);
}

// ---------------------------------------------------------------------------
// Splines
// ---------------------------------------------------------------------------

TEST(Spline, ReproducesLinesAndConvergesOnSmoothData) {
  // A natural cubic spline reproduces straight lines exactly.
  const int n = 9;
  std::vector<double> t = uneven_grid(n, 0.), y(n);
  for (int i = 0; i < n; i++) y[i] = 2. - 0.5 * t[i];
  std::vector<double> ti{t[0], 0.37, 1.11, t[n - 1]}, yi(4), yo(4);
  interp_spline(t.data(), y.data(), n, ti.data(), 4, yi.data());
  interp_spline_omp(t.data(), y.data(), n, ti.data(), 4, yo.data());
  for (int k = 0; k < 4; k++) {
    EXPECT_NEAR(yi[k], 2. - 0.5 * ti[k], 1e-14);
    EXPECT_EQ(yi[k], yo[k]);
  }
  // Smooth data: error ~ h^4 away from the ends.
  const int m = 201;
  std::vector<double> s(m), z(m);
  for (int i = 0; i < m; i++) {
    s[i] = i * 0.01;
    z[i] = std::sin(s[i]);
  }
  double xi = 0.7345, zi;
  interp_spline_omp(s.data(), z.data(), m, &xi, 1, &zi);
  EXPECT_NEAR(zi, std::sin(xi), 1e-9);
}

TEST(Spline, ChecklimGivesZeroAtAndBeyondEndKnots) {
  const int n = 5;
  double t[n] = {0., 1., 2., 3., 4.}, y[n] = {1., 2., 3., 4., 5.};
  double ti[] = {-1., 0., 0.5, 3.5, 4., 7.}, yi[6];
  interp_spline_checklim(t, y, n, ti, 6, yi);
  EXPECT_EQ(yi[0], 0.);
  EXPECT_EQ(yi[1], 0.);
  EXPECT_NEAR(yi[2], 1.5, 1e-14);
  EXPECT_NEAR(yi[3], 4.5, 1e-14);
  EXPECT_EQ(yi[4], 0.);
  EXPECT_EQ(yi[5], 0.);
}

TEST(Spline, BadKnotsAndPointsOutsideAreFatal) {
  double t2[] = {0., 1.}, y2[] = {0., 1.}, ti = 0.5, yi;
  EXPECT_FATAL(interp_spline(t2, y2, 2, &ti, 1, &yi), "cubic spline of 2 knots");
  double t4[] = {0., 1., 1., 2.}, y4[] = {0., 1., 2., 3.};
  EXPECT_FATAL(interp_spline_omp(t4, y4, 4, &ti, 1, &yi), "increase strictly");
  double t3[] = {0., 2., 1.};
  EXPECT_FATAL(interp_spline_checklim(t3, y4, 3, &ti, 1, &yi), "increase strictly");
  double tg[] = {0., 1., 2., 3.}, out = 3.5;
  EXPECT_FATAL(interp_spline(tg, y4, 4, &out, 1, &yi), "outside its knots");
}

// The walk along increasing points gives interp_spline's values bit for
// bit: knots uneven, spread over decades, rough data and the minimum of
// three; points several per interval, several intervals apart, on the
// knots, at both ends, past the last knot by rounding, and one step back.
TEST(SplineWalk, EqualsTheGslSplineBitForBit) {
  std::mt19937 rng(20261221);
  std::uniform_real_distribution<double> u(-1., 1.);
  struct Knots {
    const char *name;
    std::vector<double> x, y;
  };
  std::vector<Knots> sets;
  {
    std::vector<double> x = uneven_grid(40, -3.), y(40);
    for (int i = 0; i < 40; i++) y[i] = std::sin(x[i]) * std::exp(0.1 * x[i]);
    sets.push_back({"uneven smooth", x, y});
  }
  {
    std::vector<double> x(300), y(300);
    for (int i = 0; i < 300; i++) {
      x[i] = 1e3 * std::pow(1.04, i);  // spacing over five decades
      y[i] = 1e-21 * std::pow(x[i], -7. / 6.) * (1. + 0.01 * u(rng));
    }
    sets.push_back({"geometric", x, y});
  }
  {
    std::vector<double> x = uneven_grid(25, 0.), y(25);
    for (double &v : y) v = 1e4 * u(rng);
    sets.push_back({"rough", x, y});
  }
  sets.push_back({"three knots", {0.1, 0.5, 2.}, {1., -2., 0.5}});
  for (const Knots &k : sets) {
    SCOPED_TRACE(k.name);
    const int n = static_cast<int>(k.x.size());
    const double a = k.x[0], b = k.x[n - 1];
    std::vector<double> pts;
    for (int i = 0; i <= 997; i++) pts.push_back(a + i * ((b - a) / 997));  // many per interval
    for (int i = 0; i < 20; i++) pts.push_back(a + (b - a) * (i + u(rng) * 0.4 + 0.5) / 21.);
    std::sort(pts.begin() + 998, pts.end());
    for (int i = 0; i < n; i += 3) pts.push_back(k.x[i]);  // knots, intervals apart
    pts.push_back(b);
    pts.push_back(b + 2. * std::numeric_limits<double>::epsilon() * std::fabs(b));
    std::vector<double> ref(pts.size());
    // one call per point: the reference is GSL's value at that point alone
    for (size_t i = 0; i < pts.size(); i++)
      interp_spline(const_cast<double *>(k.x.data()), const_cast<double *>(k.y.data()), n, &pts[i],
                    1, &ref[i]);
    // a second series on the same knots, walked along with the first
    const std::vector<double> z(k.y.rbegin(), k.y.rend());
    std::vector<double> refz(pts.size());
    for (size_t i = 0; i < pts.size(); i++)
      interp_spline(const_cast<double *>(k.x.data()), const_cast<double *>(z.data()), n, &pts[i],
                    1, &refz[i]);
    SplineWalk walk(k.x.data(), k.y.data(), n), pair(k.x.data(), k.y.data(), z.data(), n);
    for (size_t i = 0; i < pts.size(); i++) {
      const double v = walk(pts[i]);
      EXPECT_EQ(std::memcmp(&v, &ref[i], sizeof v), 0)
          << "x=" << pts[i] << " walk " << v << " gsl " << ref[i];
      double vy, vz;
      pair(pts[i], vy, vz);
      EXPECT_EQ(std::memcmp(&vy, &ref[i], sizeof vy), 0) << "x=" << pts[i];
      EXPECT_EQ(std::memcmp(&vz, &refz[i], sizeof vz), 0) << "x=" << pts[i];
    }
  }
}

TEST(SplineWalk, BadKnotsAndPointsOutsideAreFatal) {
  const double t2[] = {0., 1.}, y2[] = {0., 1.};
  EXPECT_FATAL(SplineWalk(t2, y2, 2), "cubic spline of 2 knots");
  const double t4[] = {0., 1., 1., 2.}, y4[] = {0., 1., 2., 3.};
  EXPECT_FATAL(SplineWalk(t4, y4, 4), "increase strictly");
  const double tg[] = {0., 1., 2., 3.};
  SplineWalk w(tg, y4, 4);
  EXPECT_FATAL(w(3.5), "outside its knots");
  EXPECT_FATAL(w(-1e-3), "outside its knots");
}

// ---------------------------------------------------------------------------
// Barycentric and local interpolation
// ---------------------------------------------------------------------------

TEST(Barycentric, ExactOnPolynomialsNodesAndEmpty) {
  const Poly p{{1.0, -0.3, 0.8, 0.05}};  // cubic: 4 nodes suffice
  std::vector<double> x = uneven_grid(4, -0.5), f(4), w(4);
  for (int i = 0; i < 4; i++) f[i] = p(x[i]);
  baryc_weights(4, x.data(), w.data());
  for (double xx : {-0.7, 0.1, 0.55, 1.4}) {
    EXPECT_NEAR(baryc_f(xx, 4, f.data(), x.data()), p(xx), 1e-12) << xx;
    EXPECT_NEAR(baryc_f_weights(xx, 4, f.data(), x.data(), w.data()), p(xx), 1e-12) << xx;
  }
  // At a node (and within 1e-12 of it) the node's value itself comes back.
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(baryc_f(x[i], 4, f.data(), x.data()), f[i]);
    EXPECT_EQ(baryc_f(x[i] + 5e-13, 4, f.data(), x.data()), f[i]);
  }
  EXPECT_TRUE(std::isnan(baryc_f(0.3, 0, f.data(), x.data())));
}

TEST(FindPointBisection, StencilRules) {
  std::vector<double> xp{0., 1., 2., 3., 4., 5.};
  const int n = 6;
  struct Case {
    double x;
    int o, expect;
  } cases[] = {
      // o = 1: last point not greater than x, clamped to 0..n-2
      {-3., 1, 0},
      {0., 1, 0},
      {0.5, 1, 0},
      {2., 1, 2},
      {2.7, 1, 2},
      {4., 1, 4},
      {5., 1, 4},
      {9., 1, 4},
      // o = 0: first point greater than x, n if none
      {-1., 0, 0},
      {0., 0, 1},
      {3., 0, 4},
      {3.2, 0, 4},
      {5., 0, 6},
      {8., 0, 6},
      // o = 2: four points, two on each side, clamped to 0..n-4
      {0.4, 2, 0},
      {2.5, 2, 1},
      {3., 2, 2},
      {4.5, 2, 2},
      {10., 2, 2},
      // o = 3: the whole grid
      {2.5, 3, 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(find_point_bisection(c.x, n, xp.data(), c.o), c.expect) << "x=" << c.x << " o=" << c.o;
  // Interior stencils straddle x.
  for (double x = 1.05; x < 3.95; x += 0.1) {
    const int s = find_point_bisection(x, n, xp.data(), 2);
    EXPECT_LE(xp[s + 1], x);
    EXPECT_GT(xp[s + 2], x);
  }
  EXPECT_EQ(find_point_bisection(1., 0, xp.data(), 0), 0);  // empty grid, o = 0
  EXPECT_FATAL(find_point_bisection(1., n, xp.data(), 4), "not enough point to interpolate");
}

TEST(Interp1d, ExactForPolynomialsOfOrderMinusOneUpToTheGridEnds) {
  const int nx = 12;
  std::vector<double> x = uneven_grid(nx, 0.), f(nx);
  const Poly quad{{0.2, -1., 0.6}};
  const Poly quartic{{0.2, -1., 0.6, 0.1, -0.05}};
  // Order 3 (odd) near both ends and inside: the stencil stays in the grid.
  for (int i = 0; i < nx; i++) f[i] = quad(x[i]);
  for (double xx : {x[0], 0.5 * (x[0] + x[1]), 0.5 * (x[5] + x[6]), 0.5 * (x[nx - 2] + x[nx - 1]),
                    x[nx - 1]})
    EXPECT_NEAR(interp1d(3, xx, nx, f.data(), x.data()), quad(xx), 1e-11) << xx;
  for (int i = 0; i < nx; i++) f[i] = quartic(x[i]);
  for (double xx : {0.5 * (x[0] + x[1]), 0.5 * (x[6] + x[7]), 0.5 * (x[nx - 2] + x[nx - 1])}) {
    EXPECT_NEAR(interp1d(5, xx, nx, f.data(), x.data()), quartic(xx), 1e-10) << xx;
    EXPECT_NEAR(interp1d(6, xx, nx, f.data(), x.data()), quartic(xx), 1e-10) << xx;
  }
  // An order above the grid size uses the whole grid.
  EXPECT_NEAR(interp1d(40, 1.234, nx, f.data(), x.data()), quartic(1.234), 1e-9);
}

// ---------------------------------------------------------------------------
// Extrema
// ---------------------------------------------------------------------------

TEST(FindMax, VertexOfParabolaAndValue) {
  // f = 2 - 3 (x - 0.137)^2 sampled around x0 = 0.1.
  auto f = [](double x) { return 2. - 3. * (x - 0.137) * (x - 0.137); };
  const double dx = 0.05, x0 = 0.1;
  for (int n : {3, 5, 7}) {
    std::vector<double> s(n);
    const int c = (n - 1) / 2;
    for (int i = 0; i < n; i++) s[i] = f(x0 + (i - c) * dx);
    EXPECT_NEAR(find_max(n, dx, x0, s.data(), nullptr), 0.137, 1e-13) << n;
    if (n < 7) {
      double fm = 0.;
      EXPECT_NEAR(find_max(n, dx, x0, s.data(), &fm), 0.137, 1e-13);
      EXPECT_NEAR(fm, 2., 1e-13) << n;
    } else {
      double fm;
      EXPECT_FATAL(find_max(n, dx, x0, s.data(), &fm), "Implemented only n = 3,5");
    }
  }
  // On a quartic the five-point value is the quartic's own value at the
  // abscissa returned.
  auto g = [](double x) { return 1. - x * x + 0.3 * x * x * x * x + 0.2 * x; };
  double s5[5], gm;
  for (int i = 0; i < 5; i++) s5[i] = g(0.02 + (i - 2) * 0.1);
  const double xm = find_max(5, 0.1, 0.02, s5, &gm);
  EXPECT_NEAR(gm, g(xm), 1e-14);
  // No curvature: the centre.
  double flat[3] = {1., 1., 1.};
  EXPECT_EQ(find_max(3, 0.1, 0.4, flat, nullptr), 0.4);
  EXPECT_FATAL(find_max(4, 0.1, 0., flat, nullptr), "Implemented only n = 3,5,7");
}

TEST(FindMax, GridNewtonStepOnParabolas) {
  auto f = [](double x) { return -(x - 1.23) * (x - 1.23); };
  // Uniform spacing: the vertex exactly.
  double xu[5] = {1.0, 1.1, 1.2, 1.3, 1.4}, fu[5];
  for (int i = 0; i < 5; i++) fu[i] = f(xu[i]);
  EXPECT_NEAR(find_max_grid(xu, fu), 1.23, 1e-12);
  // Mildly uneven spacing: still close, one Newton step.
  double xn[5] = {1.0, 1.09, 1.2, 1.32, 1.41}, fn[5];
  for (int i = 0; i < 5; i++) fn[i] = f(xn[i]);
  EXPECT_NEAR(find_max_grid(xn, fn), 1.23, 5e-3);
}

// ---------------------------------------------------------------------------
// Phase unwrapping
// ---------------------------------------------------------------------------

TEST(Unwrap, EveryDecreaseIsOneWrap) {
  double p[] = {0.1, 6.2, 0.2};
  unwrap(p, 3);
  EXPECT_EQ(p[0], 0.1);
  EXPECT_EQ(p[1], 6.2);
  EXPECT_DOUBLE_EQ(p[2], 0.2 + TwoPi);
  // A growing phase folded into [0, 2 pi) is restored.
  std::vector<double> q(200);
  for (int i = 0; i < 200; i++) q[i] = std::fmod(0.3 + 0.37 * i, TwoPi);
  unwrap(q.data(), 200);
  for (int i = 0; i < 200; i++) EXPECT_NEAR(q[i], 0.3 + 0.37 * i, 1e-11) << i;
  double one[] = {-5.};
  unwrap(one, 1);
  EXPECT_EQ(one[0], -5.);
}

TEST(Unwrap, HMThresholdsTwoPiUpPiDown) {
  double a[] = {0., 3.5};  // rise above pi, below 2 pi: kept
  unwrap_HM(a, 2);
  EXPECT_EQ(a[1], 3.5);
  double b[] = {3.0, -3.0};  // fall below -pi: one wrap up
  unwrap_HM(b, 2);
  EXPECT_DOUBLE_EQ(b[1], -3.0 + TwoPi);
  double c[] = {0., 7.};  // rise above 2 pi: one wrap down
  unwrap_HM(c, 2);
  EXPECT_DOUBLE_EQ(c[1], 7. - TwoPi);
  // A decreasing phase folded into (-pi, pi] is restored only when steps
  // stay within pi; an increasing one with steps < pi too.
  std::vector<double> q(100);
  for (int i = 0; i < 100; i++) q[i] = std::remainder(1.0 + 0.9 * i, TwoPi);
  unwrap_HM(q.data(), 100);
  for (int i = 0; i < 100; i++) EXPECT_NEAR(q[i] - q[0], 0.9 * i, 1e-11) << i;
}

TEST(Unwrap, ProxyCycleCount) {
  // Wrapped phase p of phi(t) = 0.4 t^1.5, continuous proxy r = phi + 0.2 sin.
  const int n = 300;
  std::vector<double> phi(n), p(n), r(n);
  for (int i = 0; i < n; i++) {
    const double t = 0.25 * i;
    phi[i] = 0.7 + 0.4 * std::pow(t, 1.5);
    r[i] = phi[i] + 0.2 * std::sin(0.3 * t);
    p[i] = std::fmod(phi[i], TwoPi);
  }
  std::vector<double> q = p;
  unwrap_proxy(q.data(), r.data(), n, 0);
  // Each result lies in [p0 + 2 pi n_i, p0 + 2 pi (n_i + 1)).
  for (int i = 0; i < n; i++) {
    const double ni = std::floor((r[i] - r[0]) / TwoPi);
    EXPECT_GE(q[i], q[0] + TwoPi * ni - 1e-12) << i;
    EXPECT_LT(q[i], q[0] + TwoPi * (ni + 1) + 1e-12) << i;
    EXPECT_NEAR(std::remainder(q[i] - p[i], TwoPi), 0., 1e-9) << i;  // whole cycles only
  }
  // With shift0 the result starts at r[0].
  q = p;
  unwrap_proxy(q.data(), r.data(), n, 1);
  EXPECT_DOUBLE_EQ(q[0], r[0]);
}

// ---------------------------------------------------------------------------
// Directory creation
// ---------------------------------------------------------------------------

TEST(SystemMkdir, CreatesParentsAcceptsExistingRejectsBelowFile) {
  char tmpl[] = "/tmp/orvalis_mkdir_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string root(tmpl);
  const std::string deep = root + "/a/b//c/";
  EXPECT_EQ(system_mkdir(deep.c_str()), 0);
  struct stat st;
  ASSERT_EQ(stat((root + "/a/b/c").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(system_mkdir(deep.c_str()), 0);  // already there
  EXPECT_EQ(system_mkdir(root.c_str()), 0);
  EXPECT_EQ(system_mkdir((root + "/a/new").c_str()), 0);  // partly there
  const std::string file = root + "/plain";
  FILE *fp = std::fopen(file.c_str(), "w");
  ASSERT_NE(fp, nullptr);
  std::fclose(fp);
  EXPECT_NE(system_mkdir(file.c_str()), 0);
  EXPECT_NE(system_mkdir((file + "/sub/dir").c_str()), 0);
  EXPECT_NE(system_mkdir(""), 0);
  std::filesystem::remove_all(root);
}

}  // namespace
