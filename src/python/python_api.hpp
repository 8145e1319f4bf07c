#pragma once
// The one place that includes Python.h: the whole glue builds against the
// stable ABI of Python 3.11 and newer.

#ifndef Py_LIMITED_API
#define Py_LIMITED_API 0x030B0000
#endif
#define PY_SSIZE_T_CLEAN
#include <Python.h>
