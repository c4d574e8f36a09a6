// Reads the ML-KEM / ML-DSA vectors of tests/data/crypto (written by
// scripts/gen-pq-vectors.mjs from an independent implementation).
#pragma once

#include <map>
#include <string>
#include <vector>

namespace corvane::testing {

// One case: member name -> value (numbers as their decimal text).
using VectorCase = std::map<std::string, std::string>;

// The cases of tests/data/crypto/<file>; empty when the file is missing or bad.
std::vector<VectorCase> LoadVectorCases(const std::string& file);

}  // namespace corvane::testing
