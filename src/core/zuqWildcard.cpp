#include "core/zuqWildcard.h"

namespace {

inline char16_t FoldAscii(char16_t U) { return U >= u'A' && U <= u'Z' ? static_cast<char16_t>(U + 32) : U; }

// Whether the pattern token at P ("?", a bracket set or one character) takes the character C; Next receives the
// position behind the token.
bool TokenTakes(const QChar* P, const QChar* PE, char16_t C, bool Fold, bool Brackets, const QChar*& Next) {
  const char16_t Pc = P->unicode();
  if (Pc == u'?') {
    Next = P + 1;
    return true;
  }
  if (Fold) C = FoldAscii(C);
  if (Pc == u'[' && Brackets) {
    const QChar* Q = P + 1;
    bool Negate = false;
    if (Q < PE && (*Q == QLatin1Char('!') || *Q == QLatin1Char('^'))) {
      Negate = true;
      ++Q;
    }
    bool Matched = false;
    const QChar* Start = Q;
    while (Q < PE && (*Q != QLatin1Char(']') || Q == Start)) {
      char16_t Lo = Q->unicode();
      char16_t Hi = Lo;
      if (Q + 2 < PE && Q[1] == QLatin1Char('-') && Q[2] != QLatin1Char(']')) {
        Hi = Q[2].unicode();
        Q += 2;
      }
      if (Fold) {
        Lo = FoldAscii(Lo);
        Hi = FoldAscii(Hi);
      }
      if (C >= Lo && C <= Hi) Matched = true;
      ++Q;
    }
    if (Q >= PE) {  // never closed: a literal "["
      Next = P + 1;
      return C == u'[';
    }
    Next = Q + 1;
    return Matched != Negate;
  }
  Next = P + 1;
  return (Fold ? FoldAscii(Pc) : Pc) == C;
}

}  // namespace

bool MatchWildcard(const QString& Pattern, const QString& Text, bool CaseSensitive, bool Brackets) {
  const bool Fold = !CaseSensitive;
  const QChar* P = Pattern.constData();
  const QChar* const PE = P + Pattern.size();
  const QChar* T = Text.constData();
  const QChar* const TE = T + Text.size();
  // Every token but "*" takes exactly one character, so on a mismatch only the last "*" needs to take one more
  // character: the walk stays linear in practice and never recurses.
  const QChar* StarP = nullptr;  // behind the last "*" met
  const QChar* StarT = nullptr;  // where the text stood when it was met
  while (T < TE) {
    if (P < PE && *P == QLatin1Char('*')) {
      StarP = ++P;
      StarT = T;
      continue;
    }
    const QChar* Next = nullptr;
    if (P < PE && TokenTakes(P, PE, T->unicode(), Fold, Brackets, Next)) {
      P = Next;
      ++T;
      continue;
    }
    if (StarP) {
      P = StarP;
      T = ++StarT;
      continue;
    }
    return false;
  }
  while (P < PE && *P == QLatin1Char('*')) ++P;
  return P == PE;
}

TCompiledMask CompileMask(const QString& Mask) {
  TCompiledMask M;
  const QString T = Mask.trimmed();
  if (T == QLatin1String("*.*") || T == QLatin1String("*")) {
    M.Kind = TCompiledMask::mkAll;
    return M;
  }
  M.Pattern = T.toCaseFolded();
  const QString Rest = T.mid(1);
  if (T.startsWith(QLatin1Char('*')) && !Rest.contains(QLatin1Char('*')) && !Rest.contains(QLatin1Char('?')) &&
      !Rest.contains(QLatin1Char('['))) {
    M.Kind = TCompiledMask::mkSuffix;
    M.Pattern = Rest;
  } else {
    M.Kind = TCompiledMask::mkWild;
  }
  return M;
}

bool MaskMatches(const TCompiledMask& M, const QString& Name, QString& FoldedCache) {
  switch (M.Kind) {
    case TCompiledMask::mkAll:
      return true;
    case TCompiledMask::mkSuffix:
      return Name.endsWith(M.Pattern, Qt::CaseInsensitive);
    case TCompiledMask::mkWild:
      if (FoldedCache.isNull()) FoldedCache = Name.toCaseFolded();
      return MatchWildcard(M.Pattern, FoldedCache, true, true);
  }
  return false;
}
