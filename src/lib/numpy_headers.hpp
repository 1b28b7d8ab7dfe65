// NumPy's own declarations, against the table pointer that this module fills
// itself (numpy_api.cpp) instead of calling import_array(). Include this, never
// <numpy/arrayobject.h> directly.
//
// Built against NumPy 2 headers with the target API pinned to 1.23, so one
// binary runs with NumPy 1.23+ and 2.x. Descriptors are only touched through
// table functions: their layout differs between the two.
#pragma once

#include <Python.h>

#ifndef NPY_NO_DEPRECATED_API
#define NPY_NO_DEPRECATED_API NPY_1_23_API_VERSION
#endif
#ifndef NPY_TARGET_VERSION
#define NPY_TARGET_VERSION NPY_1_23_API_VERSION
#endif
#define PY_ARRAY_UNIQUE_SYMBOL velmarquist_numpy_table
#ifndef VELMARQUIST_NUMPY_TABLE_OWNER
#define NO_IMPORT_ARRAY
#endif
#include <numpy/arrayobject.h>
