// NumPy arrays that take over the storage of the model's records instead
// of copying it: the record's vector moves into a capsule that is the
// array's base object, and the capsule's destructor frees it when NumPy
// drops the last view. Included by Wrap.cpp after the NumPy headers (the
// array API table is that translation unit's).
#pragma once

#include <Python.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace owned_array {

inline constexpr const char *kCapsuleName = "orvalis.vector";

inline void free_vector(PyObject *capsule) {
  delete static_cast<std::vector<double> *>(PyCapsule_GetPointer(capsule, kCapsuleName));
}

// One-dimensional array of doubles holding a copy of p[0..n-1].
inline PyObject *copy(const double *p, npy_intp n) {
  npy_intp dims[1] = {n};
  PyObject *a = PyArray_SimpleNew(1, dims, NPY_DOUBLE);
  if (a && n > 0)
    std::memcpy(PyArray_DATA(reinterpret_cast<PyArrayObject *>(a)), p, sizeof(double) * n);
  return a;
}

// The first n values of `v` (at most its size) as an array that owns v's
// storage from now on; v is left empty, so the record frees nothing and its
// raw pointer into v must not be read again. A vector whose spare capacity
// exceeds a quarter of n is copied instead (and kept), so that an array
// never keeps much more memory alive than it shows.
inline PyObject *adopt(std::vector<double> &v, npy_intp n) {
  n = std::min<npy_intp>(n, static_cast<npy_intp>(v.size()));
  if (n <= 0 || v.capacity() - static_cast<size_t>(n) > static_cast<size_t>(n) / 4)
    return copy(v.data(), n);
  auto *owned = new (std::nothrow) std::vector<double>();
  if (owned == nullptr) return PyErr_NoMemory();
  PyObject *capsule = PyCapsule_New(owned, kCapsuleName, free_vector);
  if (capsule == nullptr) {
    delete owned;
    return nullptr;
  }
  // only now, with nothing left to fail before the capsule owns it
  owned->swap(v);
  npy_intp dims[1] = {n};
  PyObject *a = PyArray_SimpleNewFromData(1, dims, NPY_DOUBLE, owned->data());
  if (a == nullptr) {
    Py_DECREF(capsule);
    return nullptr;
  }
  // steals the capsule's reference, also when it fails
  if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject *>(a), capsule) < 0) {
    Py_DECREF(a);
    return nullptr;
  }
  return a;
}

}  // namespace owned_array
