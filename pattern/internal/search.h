// The search's own scratch, for the module's reset.
#pragma once

#ifndef VELTA_PATTERN_INTERNAL
#error "pattern/internal/ belongs to the pattern matcher: link pattern_internal to reach it"
#endif

namespace pat::internal {

void ResetSearch();

}  // namespace pat::internal
