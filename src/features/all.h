// The message families of an admitted connection, in the order they are made.
#pragma once

#include <span>

#include "conn/feature.h"

namespace corvane::features {

std::span<const conn::FeatureMaker> All();

}  // namespace corvane::features
