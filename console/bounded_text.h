// BoundedText: a text of single-byte characters (code page 437) with room
// for at most N of them, N from 1 to 255. Every stored text of the installer
// has such a bound; assigning or appending more than fits keeps the first
// characters and drops the rest, so a text can never outgrow its record.
//
// Positions are 0-based, as in the standard library. Any text-like value
// (a literal, std::string, std::string_view, a BoundedText of another bound)
// converts to a BoundedText implicitly, cut to the bound; a BoundedText reads
// as a std::string_view.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

namespace console {

namespace detail {
// Kept out of line: inlined into callers that pass a temporary std::string,
// GCC 12 takes the copy for one out of the string's small buffer and warns.
// The two may overlap.
[[gnu::noinline]] inline void CopyChars(char* to, const char* from, std::size_t n) {
  if (n != 0) std::memmove(to, from, n);
}
}  // namespace detail

template <std::size_t N>
class BoundedText {
  static_assert(N >= 1 && N <= 255, "a text holds 1 to 255 characters");

 public:
  static constexpr std::size_t kMaxLength = N;

  constexpr BoundedText() = default;

  // Implicit on purpose: a text handed to a bounded parameter is cut to it.
  template <class S>
  requires std::is_convertible_v<const S&, std::string_view>
  constexpr BoundedText(const S& text) {  // NOLINT(google-explicit-constructor)
    Assign(std::string_view(text));
  }

  BoundedText(std::nullptr_t) = delete;
  BoundedText& operator=(std::nullptr_t) = delete;

  template <class S>
  requires std::is_convertible_v<const S&, std::string_view>
  constexpr BoundedText& operator=(const S& text) {
    Assign(std::string_view(text));
    return *this;
  }

  // Replaces the contents with the first characters of text that fit.
  constexpr void Assign(std::string_view text) {
    // text may be a view of this very object.
    std::size_t n = text.size() < N ? text.size() : N;
    if (std::is_constant_evaluated()) {
      std::array<char, N> copy{};
      for (std::size_t i = 0; i < n; ++i) copy[i] = text[i];
      chars_ = copy;
    } else {
      detail::CopyChars(chars_.data(), text.data(), n);
    }
    length_ = static_cast<uint8_t>(n);
  }

  constexpr std::size_t Length() const { return length_; }
  constexpr bool Empty() const { return length_ == 0; }
  constexpr bool Full() const { return length_ == N; }

  constexpr char operator[](std::size_t i) const {
    assert(i < length_);
    return chars_[i < N ? i : N - 1];
  }
  constexpr char& operator[](std::size_t i) {
    assert(i < length_);
    return chars_[i < N ? i : N - 1];
  }

  // Appends ch; a full text stays as it is.
  constexpr void Append(char ch) {
    if (length_ < N) chars_[length_++] = ch;
  }
  // Appends as many of the characters as fit. text may be a view of this
  // very object: it then lies before the place it is copied to.
  constexpr void Append(std::string_view text) {
    const std::size_t n = text.size() < N - length_ ? text.size() : N - length_;
    if (std::is_constant_evaluated()) {
      for (std::size_t i = 0; i < n; ++i) chars_[length_ + i] = text[i];
    } else {
      detail::CopyChars(chars_.data() + length_, text.data(), n);
    }
    length_ = static_cast<uint8_t>(length_ + n);
  }

  // Keeps the first n characters (no change when the text is shorter).
  constexpr void Cut(std::size_t n) {
    if (n < length_) length_ = static_cast<uint8_t>(n);
  }
  // Appends ch until the text has n characters or is full.
  constexpr void PadTo(std::size_t n, char ch = ' ') {
    const std::size_t to = n < N ? n : N;
    if (length_ >= to) return;
    if (std::is_constant_evaluated()) {
      while (length_ < to) chars_[length_++] = ch;
    } else {
      std::memset(chars_.data() + length_, static_cast<unsigned char>(ch), to - length_);
      length_ = static_cast<uint8_t>(to);
    }
  }
  // Removes trailing blanks (character 32).
  constexpr void TrimTrailingBlanks() {
    while (length_ > 0 && chars_[length_ - 1u] == ' ') --length_;
  }
  constexpr void Clear() { length_ = 0; }

  constexpr std::string_view View() const { return std::string_view(chars_.data(), length_); }
  constexpr operator std::string_view() const { return View(); }  // NOLINT
  std::string Str() const { return std::string(View()); }

  constexpr const char* begin() const { return chars_.data(); }
  constexpr const char* end() const { return chars_.data() + length_; }

  friend constexpr bool operator==(const BoundedText& a, std::string_view b) { return a.View() == b; }

 private:
  std::array<char, N> chars_{};
  uint8_t length_ = 0;
};

}  // namespace console
