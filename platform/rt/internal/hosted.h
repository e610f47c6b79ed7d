// Inside the platform: how a helper over host calls reports a failure.
// On the run time's private include path (platform_rt_internal), shared by
// the DOS layer and the console.
#pragma once

#ifndef VELTA_RT_INTERNAL
#error "platform/rt/internal/ belongs to the run time: link platform_rt_internal to reach it"
#endif

namespace rt::detail {

// What a helper over host calls gives: its result (a descriptor, a count,
// a pointer, an answer), and the host's error number where a host call
// failed (0 where none did). The helper reads errno right after the host
// call that failed; its callers take the error from here, never from errno.
template <class T>
struct [[nodiscard]] Hosted {
  T Value{};
  int Error = 0;
};

}  // namespace rt::detail
