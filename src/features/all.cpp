#include "features/all.h"

#include <array>

#include "agent/agent_voice.h"
#include "catalog/launch_app.h"
#include "features/frame_ack.h"
#include "features/list_state.h"
#include "features/ping.h"
#include "terminal/terminal_feature.h"
#include "unlock/unlock_feature.h"

namespace corvane::features {

namespace {

template <class F>
std::unique_ptr<conn::Feature> make(const conn::FeatureContext& ctx) {
  return std::make_unique<F>(ctx);
}

// One line per message family.
constexpr std::array kFeatures = {
    &make<Ping>,
    &make<ListState>,
    &make<FrameAck>,
    &make<unlock::UnlockFeature>,
    &make<terminal::TerminalFeature>,
    &make<agent::AgentVoiceFeature>,
    &make<catalog::LaunchAppFeature>,
};

}  // namespace

std::span<const conn::FeatureMaker> All() { return kFeatures; }

}  // namespace corvane::features
