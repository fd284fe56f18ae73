// A set of settings fields, written as a list of them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "engine/Settings.h"

namespace zarvik {

// Keeps one bit per settings field, packed into 64-bit words, so a membership test is a shift and
// a mask, while union and intersection work a whole word at a time. Everything is constexpr, so
// sets can be built and compared at compile time. The numeric value of a Field is its bit position
// and must stay below settingsFieldCount; ownedBy relies on the same numbering to look up
// fieldOwners.
class FieldSet {
public:
  constexpr FieldSet() = default;
  // Field number 70 would land in bit 6 of word 1; listing a field twice changes nothing.
  constexpr FieldSet(std::initializer_list<Field> fields) {
    for (const Field f : fields)
      words[index(f) / 64] |= std::uint64_t(1) << (index(f) % 64);
  }

  constexpr bool has(Field f) const { return (words[index(f) / 64] >> (index(f) % 64)) & 1; }
  constexpr bool empty() const {
    for (const std::uint64_t w : words)
      if (w) return false;
    return true;
  }
  constexpr FieldSet operator|(const FieldSet &other) const {
    FieldSet out = *this;
    for (std::size_t i = 0; i < words.size(); ++i)
      out.words[i] |= other.words[i];
    return out;
  }
  constexpr FieldSet operator&(const FieldSet &other) const {
    FieldSet out = *this;
    for (std::size_t i = 0; i < words.size(); ++i)
      out.words[i] &= other.words[i];
    return out;
  }

  constexpr bool operator==(const FieldSet &) const = default;

  // Calls f(field) for each field of the set, in list order.
  template <class F> constexpr void forEach(F f) const {
    for (std::size_t i = 0; i < settingsFieldCount; ++i)
      if (has(Field(i))) f(Field(i));
  }

private:
  static constexpr std::size_t index(Field f) { return std::size_t(f); }
  std::array<std::uint64_t, (settingsFieldCount + 63) / 64> words{};
};

// The fields of one owner.
constexpr FieldSet ownedBy(Owner owner) {
  FieldSet out;
  for (std::size_t i = 0; i < settingsFieldCount; ++i)
    if (fieldOwners[i] == owner) out = out | FieldSet{Field(i)};
  return out;
}

} // namespace zarvik
