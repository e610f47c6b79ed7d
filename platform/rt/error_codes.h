// The error codes that the run time and the DOS layer share: the DOS error
// numbers (DosError), the run time's own codes where no DOS code applies
// (rt::RunErrorCode), and the one error category both are reported in.
// Either enum compares with an std::error_code of that category directly:
//   if (ec == dos::errPathNotFound) ...
// Below both the run time and the DOS layer; depends on neither.
#pragma once

#include <system_error>
#include <type_traits>

namespace dos {

enum DosError : int {
  errNone = 0,
  errInvalidFunction = 1,
  errFileNotFound = 2,
  errPathNotFound = 3,
  errTooManyOpenFiles = 4,
  errAccessDenied = 5,
  errInvalidHandle = 6,
  errInsufficientMemory = 8,
  errInvalidAccess = 12,
  errInvalidDrive = 15,
  errCurrentDirectory = 16,
  errNotSameDevice = 17,
  errNoMoreFiles = 18,
  errWriteProtect = 19,
  errWriteFault = 29,
  errReadFault = 30,
  errGeneralFailure = 31,
  errLockViolation = 33,
};

// The category of every DOS and run-time code ("dos"); its messages are the
// meanings the "Runtime error" line shows.
const std::error_category& DosCategory();
// An error of DosCategory() with the value code (a DOS or run-time code).
[[nodiscard]] std::error_code MakeError(int code);
[[nodiscard]] inline std::error_code make_error_code(DosError e) { return MakeError(e); }

}  // namespace dos

namespace rt {

// Run-time error codes of our own, used where no DOS code applies.
// DOS codes (1..88) pass through unchanged.
enum RunErrorCode : int {
  reDiskRead = 100,     // read past end of file, or a short text read
  reDiskWrite = 101,    // a write failed or was short (disk full) on a checked write
  reFileNotOpen = 103,  // operation on a file that was never opened (or was closed)
  reNotOpenForInput = 104,
  reNotOpenForOutput = 105,
  reHeapOverflow = 203,  // an allocation failed
  reInputEnded = 230,    // keyboard input ended (standard input at end of file)
  reNoTerminal = 231,    // no screen can be drawn on the terminal (its type cannot place the cursor)
};

[[nodiscard]] inline std::error_code make_error_code(RunErrorCode e) { return dos::MakeError(e); }

}  // namespace rt

template <>
struct std::is_error_code_enum<dos::DosError> : std::true_type {};
template <>
struct std::is_error_code_enum<rt::RunErrorCode> : std::true_type {};
