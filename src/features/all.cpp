#include "features/all.h"

#include <array>

#include "agent/agent_voice.h"
#include "catalog/launch_app.h"
#include "clipboard/clipboard_feature.h"
#include "desktop/arrangement.h"
#include "desktop/input.h"
#include "desktop/power.h"
#include "desktop/thumbnails.h"
#include "features/list_state.h"
#include "features/ping.h"
#include "files/files_feature.h"
#include "net/wake_feature.h"
#include "portfwd/mux.h"
#include "streams/window_streams.h"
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
    &make<unlock::UnlockFeature>,
    &make<desktop::Thumbnails>,
    &make<desktop::Input>,
    &make<desktop::Arrangement>,
    &make<desktop::PowerFeature>,
    &make<terminal::TerminalFeature>,
    &make<agent::AgentVoiceFeature>,
    &make<catalog::LaunchAppFeature>,
    &make<files::FilesFeature>,
    &make<net::WakeFeature>,
    &make<streams::StreamsFeature>,
    &make<portfwd::Mux>,
    &make<clipboard::ClipboardFeature>,
};

}  // namespace

std::span<const conn::FeatureMaker> All() { return kFeatures; }

}  // namespace corvane::features
