// The comma text of the stored mask lists: whatever a user types into an entry must come back as it was, and
// a list written by hand (unquoted, with blanks) must still read as its entries.
#include <gtest/gtest.h>

#include "core/zuqCommaText.h"

TEST(CommaText, RoundTripKeepsEveryEntry) {
  const QStringList Lists[] = {
      {},
      {QStringLiteral("Any File | *.*")},
      {QStringLiteral("MPEG-4 Audio, iTunes | *.M4A"), QStringLiteral("Monkey's Audio | *.APE")},
      {QStringLiteral("say \"hi\" | *.TXT"), QStringLiteral("\""), QStringLiteral("\"\"")},
      {QString(), QStringLiteral("  padded  "), QStringLiteral("Grüße | *.Ä")},
  };
  for (const QStringList& L : Lists) EXPECT_EQ(DecodeCommaText(EncodeCommaText(L)), L) << EncodeCommaText(L).toStdString();
  EXPECT_EQ(EncodeCommaText({QStringLiteral("a \"b\""), QStringLiteral("c,d")}), QStringLiteral("\"a \"\"b\"\"\",\"c,d\""));
}

TEST(CommaText, ReadsHandWrittenForms) {
  struct TCase {
    const char* Text;
    QStringList Expected;
  };
  const TCase Cases[] = {
      {"", {}},
      {"   ", {}},
      {"*.TXT", {QStringLiteral("*.TXT")}},
      {" Text | *.TXT , \"Web | *.JS\" ", {QStringLiteral("Text | *.TXT"), QStringLiteral("Web | *.JS")}},
      {"\"a\",", {QStringLiteral("a"), QString()}},
      {"\"open quote", {QStringLiteral("open quote")}},
      {"\"a\"junk,\"b\"", {QStringLiteral("a"), QStringLiteral("b")}},
  };
  for (const TCase& C : Cases) EXPECT_EQ(DecodeCommaText(QString::fromUtf8(C.Text)), C.Expected) << C.Text;
}
