// The category of the DOS and run-time error codes, with the meanings the
// "Runtime error" line shows.
#include "platform/rt/error_codes.h"

#include <string>

namespace dos {

namespace {

// Both enums share this one category, so a single switch can turn either kind of code into text;
// it holds no data of its own.
class DosErrorCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "dos"; }
  // The case labels mix two enums, which works because their values are disjoint: DosError ends at
  // 33 and RunErrorCode starts at 100. A repeated value would not compile.
  std::string message(int code) const override {
    switch (code) {
      case 0: return "no error";
      case errInvalidFunction: return "invalid function";
      case errFileNotFound: return "file not found";
      case errPathNotFound: return "path not found";
      case errTooManyOpenFiles: return "too many open files";
      case errAccessDenied: return "access denied";
      case errInvalidHandle: return "invalid handle";
      case errInsufficientMemory: return "insufficient memory";
      case errInvalidAccess: return "invalid access code";
      case errInvalidDrive: return "invalid drive";
      case errCurrentDirectory: return "cannot remove the current directory";
      case errNotSameDevice: return "not the same device";
      case errNoMoreFiles: return "no more files";
      case errWriteProtect: return "disk is write-protected";
      case errWriteFault: return "write fault";
      case errReadFault: return "read fault";
      case errGeneralFailure: return "general failure";
      case errLockViolation: return "lock violation";
      case rt::reDiskRead: return "disk read error";
      case rt::reDiskWrite: return "disk write error";
      case rt::reFileNotOpen: return "file not open";
      case rt::reNotOpenForInput: return "file not open for input";
      case rt::reNotOpenForOutput: return "file not open for output";
      case rt::reHeapOverflow: return "heap overflow";
      // A number without a case still yields text: 7 gives "error 7".
      default: return "error " + std::to_string(code);
    }
  }
};

}  // namespace

const std::error_category& DosCategory() {
  // Built on the first call and shared afterwards. Error categories compare by address, so codes
  // match only while all come from this one object.
  static const DosErrorCategory category;
  return category;
}

// The code is not checked; 0 gives an std::error_code that tests false, meaning success.
std::error_code MakeError(int code) { return {code, DosCategory()}; }

}  // namespace dos
