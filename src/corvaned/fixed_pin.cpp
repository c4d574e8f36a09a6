#include "corvaned/fixed_pin.h"

#include <cstdlib>

#include "platform/os/os.h"
#include "util/atomic_file.h"
#include "util/text.h"
#include "util/wipe.h"

namespace corvane::corvaned {

std::optional<std::string> TakeEnv(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  std::string value(v);
  platform::os::UnsetEnv(name);
  return value;
}

Result<std::string> ResolveFixedPin(const Options& o, std::optional<std::string> env) {
  if (o.Given("pin")) return o.pin;
  if (o.Given("pin-file")) {
    auto text = util::ReadFile(o.pin_file);
    if (!text) return Fail("-pin-file: " + text.error().text);
    std::string code(util::TrimSpace(*text));
    util::WipeString(*text);
    if (code.empty()) return Fail("-pin-file: " + o.pin_file + " holds no pairing code");
    return code;
  }
  return env.value_or("");
}

}  // namespace corvane::corvaned
