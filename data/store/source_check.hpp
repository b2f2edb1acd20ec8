#pragma once
// The store's parts make the store's source check themselves, at the points
// where each operation always made it (some in the middle of their work), so
// they are handed the check rather than the store.
#include <functional>

#include "common/error.hpp"

namespace murvanto::data {

// Fails with SourceChanged when the source is no longer the file opened.
using SourceCheck = std::function<Status()>;

} // namespace murvanto::data
