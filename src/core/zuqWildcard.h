#pragma once
// The one wildcard matcher, and file masks compiled for it.
//
// "*" takes any run of characters, "?" one character. With Brackets, "[...]" is a set of characters: single
// characters and ranges ("[abc]", "[a-z]"), negated by a leading "!" or "^" ("[!a]"); a "]" right after the
// opening (or after the negation) is a member; a "[" that is never closed stands for itself. Without Brackets
// (folder patterns, the settings' exclusion test) "[" is an ordinary character.
#include <QString>

#include <cstdint>

// Matches Text against Pattern. Unless CaseSensitive, ASCII letters compare without regard to case (other
// characters compare as they are: callers that need full case folding fold both sides first and pass true).
bool MatchWildcard(const QString& Pattern, const QString& Text, bool CaseSensitive = false, bool Brackets = false);

// A file mask prepared once per scan: "*.*" and "*" take every name, "*.ext" (no other wildcard) is a suffix
// test without regard to case, anything else goes through the matcher, with bracket sets, on case-folded text.
struct TCompiledMask {
  enum TKind : std::uint8_t { mkAll, mkSuffix, mkWild } Kind = mkAll;
  QString Pattern;
};

TCompiledMask CompileMask(const QString& Mask);
// FoldedCache holds Name case-folded once it was needed (null before), so several masks fold it only once.
bool MaskMatches(const TCompiledMask& M, const QString& Name, QString& FoldedCache);
