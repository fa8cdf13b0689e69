// The mail and contact readers on inputs built to cost time or memory out of proportion to their size: an HTML
// mail of elements never closed, a card of a great many short lines, one very large mail. Each is compared with a
// plain input of the same size, by processor time of the thread or by memory.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include "support/WorkMeasure.h"
#include "plugins/mail/zuqMailMessage.h"
#include "plugins/mail/zuqOlItems.h"
#include "plugins/mail/zuqVCard.h"

using namespace twinlark::test;

namespace {

TEST(HtmlTextTest, KeepsTheTextOfEveryKindOfMarkup) {
  const struct {
    const char* Html;
    const char* Text;
  } Cases[] = {
      {"<html><head><title>T</title></head><body><p>Hello <b>you</b></p><p>there</p></body></html>", "Hello you\nthere"},
      {"a<script type=\"x\">var s = '<p>';</script>b<STYLE>p {}</Style >c", "abc"},
      {"one<!-- <script> -->two<br/>three<br >four", "onetwo\nthree\nfour"},
      {"x &lt;y&gt; &amp;amp; &quot;q&quot; &#39;s&#39;&nbsp;z", "x <y> &amp; \"q\" 's' z"},
      {"never <script>closed and after", "never closed and after"},
      {"a < b and c<d", "a < b and c<d"},
      {"<header>kept</header><heading>too</heading>", "kepttoo"},
      {"1<!-- open comment > 2", "1 2"},
      {"  lots \t of\xc2\xa0 blanks \n\n\n  and lines  ", "lots of blanks\nand lines"},
      {"&amp;lt;b&amp;gt; is &lt;b&gt;, not a tag; &amp &foo; &#40;", "&lt;b&gt; is <b>, not a tag; &amp &foo; &#40;"},
  };
  for (const auto& C : Cases)
    EXPECT_EQ(StripHtml(QString::fromUtf8(C.Html)).toStdString(), QString::fromUtf8(C.Text).toStdString()) << C.Html;
}

// Anyone can send a mail of "<script>" tags that are never closed: each one must not send the reader to the end
// of the mail and back. The same size of ordinary markup is the measure.
TEST(HtmlTextTest, ElementsNeverClosedCostNoMoreThanOrdinaryMarkup) {
  const int Size = 200 * 1024;
  QString Hostile, Plain;
  while (Hostile.size() < Size) Hostile += QStringLiteral("<script>x<style>y<head>z<!--<");
  while (Plain.size() < Size) Plain += QStringLiteral("<p>some <b>words</b> and</p>");
  const double HostileTime = LeastCpuSeconds(3, [&] { (void)StripHtml(Hostile); });
  const double PlainTime = LeastCpuSeconds(3, [&] { (void)StripHtml(Plain); });
  // Read anew at every tag, this input takes thousands of times as long as the plain one.
  EXPECT_LT(HostileTime, 30 * PlainTime + 0.05) << HostileTime << " s against " << PlainTime << " s";
}

// A card of a great many short lines holds about its bytes, as a card of a few long lines does, and is written
// back byte for byte with its properties read as before.
TEST(VCardBoundTest, ACardOfManyShortLinesHoldsAboutItsBytes) {
  if (!MemoryMeasurable()) GTEST_SKIP() << "the sanitizer's allocator keeps its own books";
  const int Lines = 200000;
  QByteArray Short = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann\r\n";
  while (Short.size() < Lines * 7) Short += "X-A:b\r\n";
  Short += "EMAIL:ann@example.org\r\nEND:VCARD\r\n";
  QByteArray Long = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann\r\n";
  while (Long.size() < Short.size() - 100) Long += "NOTE:" + QByteArray(4000, 'n') + "\r\n";
  Long += "EMAIL:ann@example.org\r\nEND:VCARD\r\n";

  const auto Held = [](const QByteArray& Data, vcard::TVCardFile& File) {
    const std::int64_t Before = HeapInUse();
    File = vcard::ReadVCardFile(Data);
    return HeapInUse() - Before;
  };
  vcard::TVCardFile ShortFile, LongFile;
  const std::int64_t ShortHeld = Held(Short, ShortFile);
  const std::int64_t LongHeld = Held(Long, LongFile);
  // One copy of its lines for each line would be some 200 bytes a line, 30 times the card's size.
  EXPECT_LT(ShortHeld, 3 * LongHeld + (1 << 20)) << ShortHeld << " bytes against " << LongHeld;
  EXPECT_LT(ShortHeld, 3 * Short.size()) << ShortHeld;
  for (const vcard::TVCardFile* F : {&ShortFile, &LongFile}) {
    ASSERT_EQ(F->Cards.size(), 1u);
    EXPECT_EQ(F->Cards[0].FullName(), QStringLiteral("Ann"));
    EXPECT_EQ(F->Cards[0].Emails(), QStringList{QStringLiteral("ann@example.org")});
  }
  EXPECT_EQ(ShortFile.FileBytes(), Short);
  EXPECT_EQ(LongFile.FileBytes(), Long);

  // A changed address keeps every other line as it stood.
  vcard::TVCard Card = ShortFile.Cards[0];
  Card.SetEmails({QStringLiteral("ann@example.org"), QStringLiteral("second@example.org")});
  const QByteArray Changed = Card.ToBytes();
  EXPECT_EQ(Changed, QByteArray(Short).replace("EMAIL:ann@example.org\r\n",
                                               "EMAIL:ann@example.org\r\nEMAIL;TYPE=INTERNET:second@example.org\r\n"));
}

// Each card is an item of its own however short it is: a file of more cards than any address book holds is
// refused with that reason (nothing of it is read or written), one at the limit is read.
TEST(VCardBoundTest, AFileOfMoreCardsThanAnyAddressBookIsRefused) {
  if (!MemoryMeasurable()) GTEST_SKIP() << "a million cards under the sanitizer take too long for a test";
  QByteArray Data;
  Data.reserve(static_cast<qsizetype>(vcard::MaxCardsPerFile + 1) * 22);
  for (std::size_t K = 0; K < vcard::MaxCardsPerFile; ++K) Data += "BEGIN:VCARD\nEND:VCARD\n";
  std::int64_t Peak = 0;
  {
    TPeakMemory Measure;
    const vcard::TVCardFile AtLimit = vcard::ReadVCardFile(Data);
    Peak = Measure.Bytes();
    EXPECT_EQ(AtLimit.Cards.size(), vcard::MaxCardsPerFile);
    EXPECT_TRUE(AtLimit.Unreadable.isEmpty());
  }
  // Some 300 bytes a card; the file's own 22 MB aside.
  if (Peak >= 0) {
    EXPECT_LT(Peak, 600LL << 20) << Peak;
  }
  Data += "BEGIN:VCARD\nFN:One too many\nEND:VCARD\n";
  const vcard::TVCardFile Over = vcard::ReadVCardFile(Data);
  EXPECT_TRUE(Over.Cards.empty());
  EXPECT_FALSE(Over.Writable);
  EXPECT_EQ(Over.Unreadable.toStdString(), "it holds more than 1,000,000 cards");
}

QByteArray MailOf(const QByteArray& Header, const QByteArray& Body, const char* Type = "text/plain") {
  return "From: Ann <ann@example.org>\r\nTo: Bob <bob@example.org>\r\nSubject: big\r\n" + Header +
         "Content-Type: " + QByteArray(Type) + "; charset=utf-8\r\n\r\n" + Body;
}

// A very large mail is read in a small multiple of its size (the mail, the text of its body, pieces of the rest);
// a header of that size, which no mail has, is refused at once, saying so.
TEST(MailBoundTest, ALargeMailIsReadInASmallMultipleOfItsSize) {
  if (!MemoryMeasurable()) GTEST_SKIP() << "the sanitizer's allocator keeps its own books";
  const qsizetype Size = 32 << 20;
  TParsedMail M;
  // A text body, and an HTML one (read as text in its own place).
  for (const char* Type : {"text/plain", "text/html"}) {
    QByteArray Body;
    Body.reserve(Size + 100);
    const QByteArray Line = QByteArray(Type) == "text/html" ? "<p>" + QByteArray(69, 'a') + "</p>\r\n"
                                                            : QByteArray(76, 'a') + "\r\n";
    while (Body.size() < Size) Body += Line;
    const QByteArray Mail = MailOf({}, Body, Type);
    Body = QByteArray();
    TOlMailItem Item;
    std::int64_t Peak = 0;
    {
      TPeakMemory Measure;
      ASSERT_TRUE(ParseMail(Mail, M));
      Item.SetBody(M.Body);
      M.Body.clear();
      M.Body.squeeze();
      Peak = Measure.Bytes();
    }
    if (Peak < 0) GTEST_SKIP() << "the kernel cannot reset the peak of the resident memory";
    EXPECT_GT(Item.BodyLength, Size / 2) << Type;
    // The body as text takes two bytes a character; nothing else may hold the mail again.
    EXPECT_LT(Peak, 3 * Size) << Type << ": " << Peak / (1 << 20) << " MB for a mail of " << Size / (1 << 20) << " MB";
  }

  const QByteArray HugeHeader = MailOf("X-Long: " + QByteArray(Size, 'h') + "\r\n", "short body\r\n");
  TPeakMemory Measure;
  EXPECT_FALSE(ParseMail(HugeHeader, M));
  EXPECT_EQ(M.Unreadable.toStdString(), "its header is larger than 1024 KB");
  EXPECT_LT(Measure.Bytes(), Size / 4);
  // A header up to the limit is read.
  EXPECT_TRUE(ParseMail(MailOf("X-Long: " + QByteArray(MaxMailHeaderBytes / 2, 'h') + "\r\n", "body\r\n"), M));
  EXPECT_EQ(M.Body, QStringLiteral("body\r\n"));
}

// A UTF-8 body is decoded a piece at a time: characters cut by a piece's end, every transfer encoding, and bytes
// that are not UTF-8 after all (read whole by the rule for such bytes) give the text the whole body gives.
TEST(MailBoundTest, ABodyReadInPiecesReadsAsTheWholeBody) {
  QByteArray Valid, Invalid;
  while (Valid.size() < 300000) Valid += "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 line\r\n";
  Invalid = Valid;
  Invalid[200001] = '\xe9';  // a Latin-1 byte far into the body
  QByteArray Cut = Valid + "\xf0\x9f";  // its last character cut off
  for (const QByteArray* Raw : {&Valid, &Invalid, &Cut}) {
    const QString Whole = DecodeBody(*Raw, "utf-8");
    const struct {
      const char* Encoding;
      QByteArray Body;
    } Forms[] = {{"8bit", *Raw}, {"base64", Raw->toBase64()}};
    for (const auto& F : Forms) {
      QByteArray Body = F.Body;
      if (QByteArray(F.Encoding) == "base64") {
        QByteArray Lines;
        for (qsizetype K = 0; K < Body.size(); K += 76) Lines += Body.mid(K, 76) + "\r\n";
        Body = Lines;
      }
      const QByteArray Mail = "From: a@example.org\r\nSubject: s\r\nContent-Type: text/plain; charset=utf-8\r\n"
                              "Content-Transfer-Encoding: " +
                              QByteArray(F.Encoding) + "\r\n\r\n" + Body;
      TParsedMail M;
      ASSERT_TRUE(ParseMail(Mail, M));
      EXPECT_EQ(M.Body.size(), Whole.size()) << F.Encoding << " " << (Raw == &Valid ? "valid" : "not valid");
      EXPECT_TRUE(M.Body == Whole) << F.Encoding << " " << (Raw == &Valid ? "valid" : "not valid");
    }
  }
}

// The body's digest is the same however the text is cut into pieces for it: a surrogate pair across a piece's
// edge, a lone surrogate, letters to fold.
TEST(MailBoundTest, TheBodyDigestDoesNotDependOnHowTheTextIsCut) {
  QString Long(70000, QLatin1Char('a'));
  Long[65535] = QChar(0xD83D);  // a pair across the first piece's end
  Long[65536] = QChar(0xDE00);
  TOlMailItem A, B, Upper;
  A.SetBody(Long);
  B.SetBody(Long.left(65535) + QString::fromUtf8("\xF0\x9F\x98\x80") + Long.mid(65537));
  EXPECT_EQ(A.BodyDigest, B.BodyDigest);
  Upper.SetBody(Long.toUpper());
  EXPECT_NE(A.BodyDigest, Upper.BodyDigest);
  EXPECT_EQ(A.BodyDigestNoCase, Upper.BodyDigestNoCase);
  QString Lone = Long;
  Lone[65536] = QLatin1Char('b');  // the high surrogate now stands alone
  QString LoneUpper = Lone;
  for (QChar& C : LoneUpper)
    if (C >= QLatin1Char('a') && C <= QLatin1Char('z')) C = QChar(C.unicode() - 32);
  TOlMailItem L1, L2;
  L1.SetBody(Lone);
  L2.SetBody(LoneUpper);
  EXPECT_NE(L1.BodyDigest, A.BodyDigest);
  EXPECT_EQ(L1.BodyDigestNoCase, L2.BodyDigestNoCase);
}

// The parser builds an object of about 2 KB for every MIME part and 400 bytes for every header line, however few
// bytes stand for them. A mail of a great many empty parts, or whose part's header (or the header of a mail inside
// a part) is a great many lines, is refused before it is parsed, naming the limit, and costs far less than the
// same bytes as one ordinary part, which are read; lines that only look like delimiters are no parts.
TEST(MailBoundTest, ManyPartsOrHeaderLinesAreRefusedBeforeTheyAreBuilt) {
  const QByteArray Top = "From: a@example.org\r\nSubject: s\r\nMIME-Version: 1.0\r\n"
                         "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n";
  const QByteArray LongLines = QByteArray("X-Line: " + QByteArray(60, 'h') + "\r\n").repeated(18000);  // 1.2 MB
  const QByteArray ShortLines = QByteArray("a:b\r\n").repeated(300000);
  const QByteArray PartsOnly = Top + QByteArray("--b\r\n\r\n").repeated(300000) + "--b--\r\n";
  const QByteArray Ordinary = Top + "--b\r\nContent-Type: text/plain\r\n\r\n" + QByteArray(PartsOnly.size(), 'x') +
                              "\r\n--b--\r\n";
  const QByteArray ShortLinesMail = Top + "--b\r\n" + ShortLines + "\r\ntext\r\n--b--\r\n";
  const QString HeaderTooLarge = QStringLiteral("a part's header is larger than 1024 KB");
  const struct {
    const char* Name;
    QByteArray Mail;
    QString Refusal;  // empty for a mail that is read
  } Cases[] = {
      // First: the measure of the others.
      {"the same bytes as one part", Ordinary, {}},
      {"empty parts", PartsOnly, QStringLiteral("it holds more than %1 MIME parts").arg(MaxMailParts(PartsOnly.size()))},
      {"a part's header of short lines", ShortLinesMail,
       QStringLiteral("it holds more than %1 header lines").arg(MaxMailHeaderLines(ShortLinesMail.size()))},
      {"a part's header of long lines", Top + "--b\r\n" + LongLines + "\r\ntext\r\n--b--\r\n", HeaderTooLarge},
      {"a mail inside a part", Top + "--b\r\nContent-Type: message/rfc822\r\n\r\n" + LongLines + "\r\ntext\r\n--b--\r\n",
       HeaderTooLarge},
      {"a digest's part", "Content-Type: multipart/digest; boundary=d\r\n\r\n--d\r\n\r\n" + LongLines + "\r\ntext\r\n--d--\r\n",
       HeaderTooLarge},
      {"lines of no declared boundary", Top + "--b\r\n\r\n" + QByteArray("--x\r\n-- \r\n").repeated(150000) + "--b--\r\n", {}},
  };
  std::int64_t OrdinaryPeak = -1;
  for (const auto& C : Cases) {
    TParsedMail M;
    TPeakMemory Measure;
    const bool Read = ParseMail(C.Mail, M);
    const std::int64_t Peak = Measure.Bytes();
    EXPECT_EQ(Read, C.Refusal.isEmpty()) << C.Name;
    EXPECT_TRUE(M.Unreadable.startsWith(C.Refusal)) << C.Name << ": " << M.Unreadable.toStdString();
    if (C.Mail == Ordinary) {
      EXPECT_EQ(M.Body.size(), PartsOnly.size());
      OrdinaryPeak = Peak;
    } else if (!C.Refusal.isEmpty() && MemoryMeasurable() && Peak >= 0 && OrdinaryPeak >= 0) {
      EXPECT_LT(Peak, OrdinaryPeak + (1 << 20)) << C.Name;
    }
  }
}

}  // namespace
