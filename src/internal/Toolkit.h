// Numerical toolkit: directory creation, unit conversions, finite
// differences, quadrature, interpolation, extrema, phase unwrapping.
#pragma once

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
