// Overwriting secrets in memory that is about to be dropped, in a way the
// compiler does not remove as a dead store.
#pragma once

#include <cstddef>
#include <string>

namespace corvane::util {

// Zeroes `n` bytes at `p`.
void WipeBytes(char* p, std::size_t n);

// Zeroes the string's whole allocation (a longer earlier value may still sit
// beyond the current length) and leaves it empty.
void WipeString(std::string& s);

}  // namespace corvane::util
