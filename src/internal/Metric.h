// Metric potentials A(u), B(u) of the effective-one-body metric.
#pragma once

#include "internal/RunState.h"

// Evaluates the metric potentials with their first and second derivatives at one radius; this
// function needs only nu, while the others also take the Dynamics record, and the last one returns
// rc too.
void eob_metric_A5PNlog(double r, double nu, double *A, double *dA, double *d2A);
void eob_metric_Atidal(double r, Dynamics *dyn, double *AT, double *dAT, double *d2AT);
void eob_metric(double r, Dynamics *dyn, double *A, double *B, double *dA, double *d2A,
                double *dB, double *d2B);
void eob_metric_s(double r, Dynamics *dyn, double *A, double *B, double *dA, double *d2A,
                  double *dB, double *d2B);
void eob_metric_s_rc(double r, Dynamics *dyn, double *A, double *B, double *dA, double *d2A,
                     double *dB, double *d2B, double *rc);
