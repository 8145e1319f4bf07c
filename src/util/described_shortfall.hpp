#pragma once
// The base of every out-of-memory exception that already says what ran
// short. Code that turns a bare std::bad_alloc into a described one lets
// these pass unchanged.

#include <new>

namespace tallowmere {

class DescribedShortfall : public std::bad_alloc {};

}  // namespace tallowmere
