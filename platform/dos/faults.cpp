// The test-only fault injection: faults set up by the tests or by
// DOS_FAULT, taken by the host calls they name.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "platform/dos/dos.h"
#include "dos_image.h"
#include "dos_internal.h"
#include "dos_listings.h"
#include "platform/dos/host_causes.h"
#include "platform/rt/out_text.h"
#include "platform/rt/runtime.h"


namespace dos {

namespace {

// ------------------------------------------------------ fault injection

struct Fault {
  FaultOp Op;
  int Remaining;
  int Code;
  std::size_t Short;
};
std::vector<Fault> Faults;

}  // namespace

namespace detail {

bool FaultsPending = false;

// Counts a call of kind op; true when a pending fault hits this call.
bool TakeListedFault(FaultOp op, int& code, std::size_t& shortCount) {
  bool hit = false;
  for (std::size_t i = 0; i < Faults.size();) {
    Fault& f = Faults[i];
    if (f.Op == op && --f.Remaining <= 0) {
      if (!hit) {
        hit = true;
        code = f.Code;
        shortCount = f.Short;
      }
      Faults.erase(Faults.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    ++i;
  }
  FaultsPending = !Faults.empty();
  if (hit && code == kFaultKill) raise(SIGKILL);
  if (hit && code == kFaultStop) {
    raise(SIGSTOP);
    return false;
  }
  return hit;
}

}  // namespace detail

namespace {

// A decimal number of at most 9 digits, all of text.
bool ParseCount(std::string_view text, long& value) {
  if (text.empty() || text.size() > 9) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

// One item of DOS_FAULT, op:nth[:code[:short]], read whole: a stray
// character must not turn it into some other fault.
bool ParseFaultItem(std::string_view item, FaultOp& op, int& nth, int& code, std::size_t& shortCount) {
  std::vector<std::string_view> fields;
  for (;;) {
    std::size_t colon = item.find(':');
    fields.push_back(item.substr(0, colon));
    if (colon == std::string_view::npos) break;
    item.remove_prefix(colon + 1);
  }
  if (fields.size() < 2 || fields.size() > 4) return false;
  if (fields[0] == "read") op = FaultOp::Read;
  else if (fields[0] == "write")
    op = FaultOp::Write;
  else if (fields[0] == "close")
    op = FaultOp::Close;
  else if (fields[0] == "flush")
    op = FaultOp::Flush;
  else if (fields[0] == "replace")
    op = FaultOp::Replace;
  else if (fields[0] == "sync")
    op = FaultOp::Sync;
  else
    return false;
  long value = 0;
  if (!ParseCount(fields[1], value) || value < 1) return false;
  nth = static_cast<int>(value);
  code = 0;
  shortCount = 0;
  if (fields.size() >= 3 && (fields[2] == "kill" || fields[2] == "stop")) {
    if (fields.size() == 4) return false;
    code = fields[2] == "kill" ? kFaultKill : kFaultStop;
  } else if (fields.size() >= 3) {
    // A code is what an exit code can carry.
    if (!ParseCount(fields[2], value) || value > 255) return false;
    code = static_cast<int>(value);
  }
  if (fields.size() == 4) {
    if (!ParseCount(fields[3], value)) return false;
    shortCount = static_cast<std::size_t>(value);
  }
  return true;
}

}  // namespace

void InjectFault(FaultOp op, int nth, int code, std::size_t shortCount) {
  Faults.push_back(Fault{op, nth < 1 ? 1 : nth, code, shortCount});
  detail::FaultsPending = true;
}

void ClearFaults() {
  Faults.clear();
  detail::FaultsPending = false;
}

void InitFaultsFromEnvironment() {
  ClearFaults();
  const char* value = std::getenv("DOS_FAULT");
  if (value == nullptr) return;
  std::string all(value);
  std::size_t i = 0;
  while (i <= all.size()) {
    std::size_t j = all.find(',', i);
    if (j == std::string::npos) j = all.size();
    std::string item = all.substr(i, j - i);
    i = j + 1;
    if (item.empty()) continue;
    FaultOp kind = FaultOp::Read;
    int nth = 0;
    int code = 0;
    std::size_t shortCount = 0;
    bool ok = ParseFaultItem(item, kind, nth, code, shortCount);
    if (!ok) {
      out::Line(stderr, "DOS_FAULT: ignoring \"" + item + "\" (expected op:nth[:code[:short]])");
      continue;
    }
    InjectFault(kind, nth, code, shortCount);
  }
}

}  // namespace dos
