// Line-oriented text files: CR LF on output; CR LF or a lone LF on input,
// the first Ctrl-Z ends the file.
#include <unistd.h>

#include <cerrno>

#include "platform/dos/dos.h"
#include "dos_image.h"
#include "dos_internal.h"
#include "platform/rt/runtime.h"

namespace dos {
namespace {

// This is both the size of one host read and the fill level at which Append writes out. A longer
// string is still appended whole, so an output buffer can exceed it.
constexpr std::size_t kChunk = 8192;
constexpr char kCtrlZ = 26;

void Reset(TextFile& text) {
  text.Buffer.clear();
  text.Pos = 0;
  text.HostEnd = false;
}

// Reads the next chunk of the host file behind what is buffered. False at
// the end of the file (host end or Ctrl-Z).
std::error_code Fill(TextFile& text, bool& more) {
  more = false;
  if (text.HostEnd) return {};
  // Consumed bytes are cut off here, which moves the rest to offset 0. A caller's absolute offsets
  // into the buffer are stale after this call.
  if (text.Pos > 0) {
    text.Buffer.erase(0, text.Pos);
    text.Pos = 0;
  }
  std::size_t old = text.Buffer.size();
  text.Buffer.resize(old + kChunk);
  const long n = detail::ReadFileFd(detail::FileHost::Fd(text.Handle), text.Buffer.data() + old, kChunk).Value;
  if (n < 0) {
    text.Buffer.resize(old);
    return MakeError(errReadFault);
  }
  text.Buffer.resize(old + static_cast<std::size_t>(n));
  // The search starts at old because earlier bytes were checked when they came in. If a chunk
  // brings "ab", Ctrl-Z, "cd", only "ab" stays and HostEnd stops all later reads.
  std::size_t z = text.Buffer.find(kCtrlZ, old);
  if (z != std::string::npos) {
    text.Buffer.resize(z);
    text.HostEnd = true;
  } else if (n == 0) {
    text.HostEnd = true;
  }
  more = text.Buffer.size() > old;
  return {};
}

std::error_code Flush(TextFile& text) {
  if (text.Buffer.empty()) return {};
  std::size_t written = 0;
  detail::NoteWritten(detail::FileHost::Drive(text.Handle));
  auto ec = detail::WriteAll(detail::FileHost::Fd(text.Handle), text.Buffer.data(), text.Buffer.size(), written);
  // WriteAll can report no error and still write less than asked; that short count becomes a disk
  // write error here.
  bool full = !ec && written < text.Buffer.size();
  // What could not be written is dropped: the error has been reported.
  text.Buffer.clear();
  if (ec) return ec;
  if (full) return MakeError(rt::reDiskWrite);
  return {};
}

std::error_code CheckOutput(TextFile& text) {
  if (!text.Handle.IsOpen()) return MakeError(rt::reFileNotOpen);
  if (!text.Handle.ForWriting()) return MakeError(rt::reNotOpenForOutput);
  return {};
}

// Text is only collected until kChunk bytes are there, so a host write error may surface in a
// later call, or in FlushText or CloseText. An injected fault returns before this call's text is
// buffered.
std::error_code Append(TextFile& text, std::string_view s, bool lineEnd) {
  rt::PollSignals();
  if (auto ec = CheckOutput(text)) return ec;
  int code = 0;
  std::size_t shortCount = 0;
  if (detail::TakeFault(FaultOp::Write, code, shortCount)) return MakeError(code != 0 ? code : rt::reDiskWrite);
  text.Buffer.append(s);
  if (lineEnd) text.Buffer.append("\r\n");
  if (text.Buffer.size() >= kChunk) return Flush(text);
  return {};
}

}  // namespace

std::error_code OpenTextRead(std::string_view dosPath, TextFile& text) {
  Reset(text);
  return OpenRead(dosPath, text.Handle);
}

std::error_code CreateText(std::string_view dosPath, TextFile& text) {
  Reset(text);
  return Create(dosPath, text.Handle);
}

// At the end of the file this succeeds with an empty line, just as for a blank line; TextEof tells
// the two apart.
std::error_code ReadLine(TextFile& text, std::string& line) {
  rt::PollSignals();
  line.clear();
  if (!text.Handle.IsOpen()) return MakeError(rt::reFileNotOpen);
  if (text.Handle.ForWriting()) return MakeError(rt::reNotOpenForInput);
  int code = 0;
  std::size_t shortCount = 0;
  if (detail::TakeFault(FaultOp::Read, code, shortCount)) {
    // A fault with code 0 plays the end of the file: buffered text is dropped and HostEnd keeps
    // Fill from reading more.
    if (code != 0) return MakeError(code);
    text.Buffer.clear();
    text.Pos = 0;
    text.HostEnd = true;
    return {};
  }
  std::size_t from = text.Pos;
  for (;;) {
    std::size_t lf = text.Buffer.find('\n', from);
    if (lf != std::string::npos) {
      // With "ab\r\ncd" and Pos 0, lf is 3, end is 2, the line is "ab" and Pos becomes 4. The test
      // against Pos keeps a CR before the line's start out of it.
      std::size_t end = lf > text.Pos && text.Buffer[lf - 1] == '\r' ? lf - 1 : lf;
      line.assign(text.Buffer, text.Pos, end - text.Pos);
      text.Pos = lf + 1;
      return {};
    }
    // Kept relative to Pos, since Fill may move Pos to 0: with Pos 100 and size 150, the search
    // resumes at 50, not 150.
    std::size_t scanned = text.Buffer.size() - text.Pos;
    bool more = false;
    if (auto ec = Fill(text, more)) return ec;
    if (!more) break;
    from = text.Pos + scanned;
  }
  // The last line, without a line end.
  std::size_t end = text.Buffer.size();
  if (end > text.Pos && text.Buffer[end - 1] == '\r') --end;
  line.assign(text.Buffer, text.Pos, end - text.Pos);
  text.Pos = text.Buffer.size();
  return {};
}

// May read from the host to find out; eof stays true when an error is returned.
std::error_code TextEof(TextFile& text, bool& eof) {
  eof = true;
  if (!text.Handle.IsOpen()) return MakeError(rt::reFileNotOpen);
  if (text.Handle.ForWriting()) return MakeError(rt::reNotOpenForInput);
  while (text.Pos >= text.Buffer.size()) {
    bool more = false;
    if (auto ec = Fill(text, more)) return ec;
    if (!more) return {};
  }
  eof = false;
  return {};
}

std::error_code WriteText(TextFile& text, std::string_view s) { return Append(text, s, false); }

std::error_code WriteLine(TextFile& text, std::string_view s) { return Append(text, s, true); }

std::error_code CloseText(TextFile& text) {
  rt::PollSignals();
  if (!text.Handle.IsOpen()) return MakeError(rt::reFileNotOpen);
  int code = 0;
  std::size_t shortCount = 0;
  bool fault = detail::TakeFault(FaultOp::Close, code, shortCount);
  std::error_code ec;
  // Flushing needs the descriptor, so it comes before Take. Its error is held back until the file
  // is closed and the state reset.
  if (text.Handle.ForWriting()) ec = Flush(text);
  int fd = detail::FileHost::Take(text.Handle);
  int r = close(fd);
  Reset(text);
  if (fault && code != 0) return MakeError(code);
  if (ec) return ec;
  // Linux releases the descriptor even when close is interrupted, so EINTR is no failure and close
  // is not repeated.
  if (r != 0 && errno != EINTR) return MakeError(errWriteFault);
  return {};
}

std::error_code FlushText(TextFile& text) {
  rt::PollSignals();
  if (auto ec = CheckOutput(text)) return ec;
  // Buffered text must reach the host file before the handle itself is flushed.
  if (auto ec = Flush(text)) return ec;
  return Flush(text.Handle);
}

}  // namespace dos
