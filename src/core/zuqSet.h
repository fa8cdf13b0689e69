#pragma once
// TZuqSet: the small bit-set type of the option sets (settings, log events, scanner options).
#include <cstdint>
#include <initializer_list>
#include <type_traits>

// A set of enumeration members stored as bits: member M is bit number M (its ordinal), as a Pascal-style set.
// Bits is the storage integer (std::uint8_t, std::uint16_t, ...).
template <typename E, typename Bits>
class TZuqSet {
 public:
  constexpr TZuqSet() = default;
  constexpr TZuqSet(std::initializer_list<E> Members) {
    for (E M : Members) Include(M);
  }
  // The set whose members are the bits of Value (bits beyond the storage width are dropped).
  static constexpr TZuqSet FromBits(std::uint64_t Value) {
    TZuqSet S;
    S.fBits = static_cast<Bits>(Value);
    return S;
  }
  constexpr Bits ToBits() const { return fBits; }

  constexpr bool Contains(E M) const { return (fBits & Mask(M)) != 0; }
  constexpr void Include(E M) { fBits = static_cast<Bits>(fBits | Mask(M)); }
  constexpr void Exclude(E M) { fBits = static_cast<Bits>(fBits & ~Mask(M)); }
  constexpr void Set(E M, bool On) { On ? Include(M) : Exclude(M); }
  constexpr bool IsEmpty() const { return fBits == 0; }
  constexpr void Clear() { fBits = 0; }

  constexpr TZuqSet operator|(TZuqSet O) const { return FromBits(fBits | O.fBits); }
  constexpr TZuqSet operator&(TZuqSet O) const { return FromBits(fBits & O.fBits); }
  constexpr TZuqSet operator-(TZuqSet O) const { return FromBits(fBits & ~O.fBits); }
  constexpr TZuqSet& operator|=(TZuqSet O) { fBits = static_cast<Bits>(fBits | O.fBits); return *this; }
  constexpr TZuqSet& operator-=(TZuqSet O) { fBits = static_cast<Bits>(fBits & ~O.fBits); return *this; }
  constexpr bool operator==(const TZuqSet&) const = default;

 private:
  static constexpr Bits Mask(E M) {
    return static_cast<Bits>(Bits{1} << static_cast<unsigned>(static_cast<std::underlying_type_t<E>>(M)));
  }
  Bits fBits = 0;
};
