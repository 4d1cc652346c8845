// Numerical toolkit: directory creation, unit conversions, finite
// differences, quadrature, interpolation, extrema, phase unwrapping.
#pragma once

#include <vector>

#include <gsl/gsl_interp.h>
#include <gsl/gsl_spline.h>

int system_mkdir(const char *name);
void print_date_time();  // no caller in the run

double fact(int n);
double Eulerlog(const double x, const int m);
double q_to_nu(const double q);
double nu_to_X1(const double nu);
double time_units_factor(double M);
double time_units_conversion(double M, double t);
double radius0(double M, double fHz);

int D0(double *f, double dx, int n, double *df);
int D2(double *f, double dx, int n, double *d2f);
int D0_x_2(double *f, double *x, int n, double *df);
int D0_x_4(double *f, double *x, int n, double *df);
double d4(double *x, double *y, int i);
double l_deriv(double *x, int i, int j);
double cumtrapz(double *f, double *x, const int n, double *sum);
double cumint3(double *f, double *x, const int n, double *sum);

void interp_spline(double *t, double *y, int n, double *ti, int ni, double *yi);
void interp_spline_omp(double *t, double *y, int n, double *ti, int ni, double *yi);
void interp_spline_checklim(double *t, double *y, int n, double *ti, int ni, double *yi);
void baryc_weights(int n, double *x, double *omega);
double baryc_f_weights(double xx, int n, double *f, double *x, double *omega);
double baryc_f(double xx, int n, double *f, double *x);
int find_point_bisection(double x, int n, double *xp, int o);
double interp1d(const int order, double xx, int nx, double *f, double *x);
double find_max(const int n, double dx, double x0, double *f, double *fmax);
double find_max_grid(double *x, double *f);
void unwrap(double *p, const int size);
void unwrap_HM(double *p, const int size);
void unwrap_proxy(double *p, double *r, const int size, const int shift0);

// Natural cubic spline through the n >= 3 knots (x[k], y[k]) (x strictly
// increasing), evaluated at points visited in increasing order: the knot
// interval moves forward from the previous point's, with no search. The
// coefficients are GSL's cspline and the polynomial is evaluated as GSL
// does, so a value equals interp_spline's bit for bit; a point outside the
// knots by rounding only is taken at the nearest end, any other is fatal.
// A second series z on the same knots shares the walk. x, y and z must
// outlive the walk.
class SplineWalk {
 public:
  SplineWalk(const double *x, const double *y, int n) : SplineWalk(x, y, nullptr, n) {}
  SplineWalk(const double *x, const double *y, const double *z, int n);
  double operator()(double xi) {
    if (!(xi >= xlo_ && xi < xhi_)) xi = locate(xi);
    const double delx = xi - xlo_;
    return s_[0].ylo + delx * (s_[0].b + delx * (s_[0].c + delx * s_[0].d));
  }
  // Both series at xi.
  void operator()(double xi, double &vy, double &vz) {
    if (!(xi >= xlo_ && xi < xhi_)) xi = locate(xi);
    const double delx = xi - xlo_;
    vy = s_[0].ylo + delx * (s_[0].b + delx * (s_[0].c + delx * s_[0].d));
    vz = s_[1].ylo + delx * (s_[1].b + delx * (s_[1].c + delx * s_[1].d));
  }

 private:
  struct Series {
    const double *y = nullptr;
    std::vector<double> c2;  // the c coefficients (half the second derivative) at the knots
    double ylo = 0., b = 0., c = 0., d = 0.;  // the current interval's polynomial
  };
  double locate(double xi);
  const double *x_;
  int n_, j_ = 0, ns_;
  Series s_[2];
  double xlo_ = 0., xhi_ = 0.;
};
