#pragma once
// The service's maps and stores use the shared poisoning lock.
#include "common/guarded.hpp"

namespace murvanto::app {

using murvanto::Guarded;

} // namespace murvanto::app
