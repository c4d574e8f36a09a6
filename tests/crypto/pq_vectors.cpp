/*
 * Loads test vectors from a JSON file into plain string maps, so that the tests themselves never
 * handle JSON types.
 */
#include "crypto/pq_vectors.h"

// The test binary links no JSON library; Boost.JSON's header-only form is
// compiled here, once.
#include <boost/json/src.hpp>
#include <fstream>
#include <sstream>

namespace corvane::testing {

std::vector<VectorCase> LoadVectorCases(const std::string& file) {
  std::ifstream in(std::string(CORVANE_TEST_DATA) + "/crypto/" + file);
  std::stringstream text;
  text << in.rdbuf();
  boost::system::error_code ec;
  // With an error code the parser reports bad text instead of throwing. A file that cannot be
  // opened leaves the text empty, which fails to parse and ends in the same empty list.
  auto doc = boost::json::parse(text.str(), ec);
  std::vector<VectorCase> out;
  if (ec || !doc.is_object()) return out;
  const auto* cases = doc.as_object().if_contains("cases");
  if (cases == nullptr || !cases->is_array()) return out;
  for (const auto& c : cases->as_array()) {
    if (!c.is_object()) continue;
    VectorCase vc;
    for (const auto& [key, value] : c.as_object()) {
      // Values that are neither strings nor integers are dropped, so the case has no entry for
      // them.
      if (value.is_string()) {
        vc[std::string(key)] = std::string(value.as_string());
      } else if (value.is_int64()) {
        vc[std::string(key)] = std::to_string(value.as_int64());
      }
    }
    out.push_back(std::move(vc));
  }
  return out;
}

}  // namespace corvane::testing
