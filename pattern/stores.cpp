// The module's stores, and the start that clears every part of the module.
#include "stores.h"

#include <algorithm>
#include <cstring>

#include "chain.h"
#include "memory.h"
#include "search.h"
#include "sets.h"

namespace pat {

namespace internal {

StoresState Stores;

void ResetStores() { Stores = {}; }

void StoreText(std::string_view text) {
  const std::size_t n = std::min<std::size_t>(text.size(), kTextBound);
  std::memcpy(Stores.Text.data() + 1, text.data(), n);
  Stores.TextLength = static_cast<int>(n);
}

}  // namespace internal

bool IsWordChar(char c) { return internal::IsWordByte(static_cast<std::uint8_t>(c)); }

const Pattern& CompiledPattern() { return internal::Stores.Code; }

const GroupTable& Groups() { return internal::Stores.Table; }

void InitPattern() {
  internal::ResetStores();
  internal::ResetChain();
  internal::ResetSets();
  internal::ResetMemory();
  internal::ResetSearch();
}

}  // namespace pat
