// The wildcard matcher and the file masks compiled for it: which names a mask takes decides which files a scan
// compares (and so which ones can be acted on), so a wrong answer loses a duplicate or groups a stranger.
#include <gtest/gtest.h>

#include "core/zuqWildcard.h"

namespace {

struct TCase {
  const char* Pattern;
  const char* Text;
  bool Expected;
};

void ExpectCases(const std::vector<TCase>& Cases, bool CaseSensitive, bool Brackets) {
  for (const TCase& C : Cases)
    EXPECT_EQ(MatchWildcard(QString::fromUtf8(C.Pattern), QString::fromUtf8(C.Text), CaseSensitive, Brackets),
              C.Expected)
        << C.Pattern << " ~ " << C.Text;
}

}  // namespace

TEST(Wildcard, BracketSetsRangesAndNegation) {
  ExpectCases({{"[abc].txt", "b.txt", true},
               {"[abc].txt", "d.txt", false},
               {"img[0-9][0-9].jpg", "img42.jpg", true},
               {"img[0-9][0-9].jpg", "img4x.jpg", false},
               {"[!a]*", "abc", false},
               {"[!a]*", "bcd", true},
               {"[^a-c]x", "dx", true},
               {"[^a-c]x", "bx", false},
               // "]" first in a set is a member; "-" at the end is a member.
               {"[]a]", "]", true},
               {"[a-]", "-", true},
               {"*[.]bak", "file.bak", true},
               {"*[.]bak", "filexbak", false},
               // A set takes exactly one character.
               {"[ab]", "ab", false},
               {"[ab]", "", false}},
              true, true);
}

TEST(Wildcard, UnclosedBracketIsALiteral) {
  ExpectCases({{"a[b", "a[b", true},
               {"a[b", "ab", false},
               {"[", "[", true},
               {"*[", "x[", true},
               {"[!", "[!", true},
               {"a[b*", "a[bcd", true}},
              true, true);
  // Without sets (folder patterns) every "[" is a literal, closed or not.
  ExpectCases({{"[abc]", "[abc]", true}, {"[abc]", "a", false}}, true, false);
}

TEST(Wildcard, StarsQuestionMarksAndCase) {
  ExpectCases({{"*", "", true},
               {"?", "", false},
               {"a*b*c", "axxbyyc", true},
               {"a*b*c", "axxbyy", false},
               {"*.TXT", "notes.txt", true},
               {"??.doc", "ab.DOC", true},
               {"**a**", "bab", true}},
              false, false);
  // Case folding is ASCII only; the masks fold both sides fully before they match.
  EXPECT_FALSE(MatchWildcard(QStringLiteral("*.TXT"), QStringLiteral("notes.txt"), true));
  EXPECT_FALSE(MatchWildcard(QStringLiteral("\u00c4*"), QStringLiteral("\u00e4b")));
  // Many stars against a long text that fails at the end stays fast (no backtracking blow-up).
  EXPECT_FALSE(MatchWildcard(QStringLiteral("*a*a*a*a*a*a*a*a*a*a*a*b"), QString(5000, QLatin1Char('a')), true, true));
}

TEST(Wildcard, CompiledMasks) {
  struct TMaskCase {
    const char* Mask;
    const char* Name;
    bool Expected;
  };
  const std::vector<TMaskCase> Cases = {
      {"*.*", "no extension", true},       {"*", ".hidden", true},
      {" *.JPG ", "photo.jpg", true},      {"*.jpg", "photo.jpeg", false},
      {"*.[jp]pg", "Photo.PPG", true},     {"*.[!j]pg", "photo.jpg", false},
      {"IMG_????.*", "img_0042.raw", true}, {"IMG_????.*", "img_42.raw", false},
      {"*.\u00c4", "x.\u00e4", true},      {"a[b", "A[B", true}};
  for (const TMaskCase& C : Cases) {
    const TCompiledMask M = CompileMask(QString::fromUtf8(C.Mask));
    QString Folded;
    EXPECT_EQ(MaskMatches(M, QString::fromUtf8(C.Name), Folded), C.Expected) << C.Mask << " ~ " << C.Name;
  }
  EXPECT_EQ(CompileMask(QStringLiteral("*.*")).Kind, TCompiledMask::mkAll);
  EXPECT_EQ(CompileMask(QStringLiteral("*.mp3")).Kind, TCompiledMask::mkSuffix);
  EXPECT_EQ(CompileMask(QStringLiteral("*.[m]p3")).Kind, TCompiledMask::mkWild);
}
