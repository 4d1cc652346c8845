// Parameter database (libconfig): keys, values, parameter files and their
// exchange with the parameter record.
#pragma once

#include "internal/RunState.h"

// The libconfig handles stay inside Pars.cpp.

void par_db_init();
void par_db_free();
void par_db_screen(const int pr);
// libconfig settings are typed, hence a separate add, set and get for each type: d double, i int,
// b boolean held in an int, s string.
void par_add_d(const char *key, double val);
void par_add_i(const char *key, int val);
void par_add_b(const char *key, int val);
void par_add_s(const char *key, const char *val);
void par_add_arrayi(const char *key, int *a, int size);
void par_add_arrayd(const char *key, double *a, int size);
void par_set_d(const char *key, double val);
void par_set_i(const char *key, int val);
void par_set_b(const char *key, int val);
void par_set_s(const char *key, const char *val);
void par_set_arrayi(const char *key, int *array, int n);
void par_set_arrayd(const char *key, double *array, int n);
double par_get_d(const char *key);
int par_get_i(const char *key);
int par_get_b(const char *key);
const char *par_get_s(const char *key);
// The returned pointer carries no length; the element count comes back through n.
int *par_get_arrayi(const char *key, int *n);
double *par_get_arrayd(const char *key, int *n);
void par_db_from_EOBPar(EOBParameters *eobp);
void par_db_default();
// The reverse of par_db_from_EOBPar, though not an exact inverse: Keys.h marks some keys as
// written but never read back, and RealToInt values are truncated, so 2.9 becomes 2.
void EOBParameters_set_from_db(EOBParameters *eobp);
void par_file_parse(const char *fname);
void par_file_parse_merge(const char *fname);
void par_db_default_fromfile();
void par_db_write_file(const char *name);
