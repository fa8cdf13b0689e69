/*
 * Writes test trees with Qt file calls: a private home that HOME and the XDG variables point into,
 * a demo library of originals with byte-identical copies in other folders plus filler, and a tree
 * of duplicate pairs. Every file's bytes come from Bytes, a Mersenne Twister seeded per file, so a
 * seed always yields the same content. Each copy is written from its original's own buffer. Write
 * makes parent folders itself and throws on a failed open or short write.
 */
#include "DemoTree.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <random>
#include <stdexcept>

namespace ScanUiTools {

namespace {

// Whole 32-bit words are filled first, then each tail byte takes the low byte of its own draw;
// Size 10 gives 2 words and 2 tail bytes.
QByteArray Bytes(std::int64_t Size, std::uint32_t Seed) {
  QByteArray B(static_cast<qsizetype>(Size), Qt::Uninitialized);
  std::mt19937 G(Seed);
  auto* P = reinterpret_cast<std::uint32_t*>(B.data());
  const qsizetype Words = B.size() / 4;
  for (qsizetype I = 0; I < Words; ++I) P[I] = G();
  for (qsizetype I = Words * 4; I < B.size(); ++I) B[I] = static_cast<char>(G());
  return B;
}

void Write(const QString& Path, const QByteArray& Data) {
  // Makes the parent path first, so nested folders such as "Pictures/Phone backup" need no
  // separate step.
  QDir().mkpath(QFileInfo(Path).path());
  QFile F(Path);
  if (!F.open(QIODevice::WriteOnly | QIODevice::Truncate) || F.write(Data) != Data.size())
    throw std::runtime_error("cannot write " + Path.toStdString());
}

}  // namespace

void UsePrivateHome(const QString& Root) {
  for (const char* Sub : {"config", "data", "cache", "runtime"}) QDir(Root).mkpath(QString::fromLatin1(Sub));
  // Owner-only access (0700) for the runtime folder.
  QFile::setPermissions(Root + QStringLiteral("/runtime"),
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  qputenv("HOME", Root.toLocal8Bit());
  qputenv("XDG_CONFIG_HOME", (Root + QStringLiteral("/config")).toLocal8Bit());
  qputenv("XDG_DATA_HOME", (Root + QStringLiteral("/data")).toLocal8Bit());
  qputenv("XDG_CACHE_HOME", (Root + QStringLiteral("/cache")).toLocal8Bit());
  qputenv("XDG_RUNTIME_DIR", (Root + QStringLiteral("/runtime")).toLocal8Bit());
}

QStringList WriteDemoLibrary(const QString& Root, int FillerFiles, std::int64_t FillerSize) {
  // A fixed seed makes every run pick the same sizes, so the library is the same from run to run.
  std::mt19937 G(20261213);
  auto Size = [&G](std::int64_t Lo, std::int64_t Hi) {
    return std::uniform_int_distribution<std::int64_t>(Lo, Hi)(G);
  };
  // Advances once per original, so each original in the library gets its own seed and content.
  std::uint32_t Seed = 1;
  // Originals with copies elsewhere: name, size range, copies and where the copies go.
  struct TKind {
    const char* Folder;
    const char* Pattern;
    int Count;
    std::int64_t Lo, Hi;
    int Copies;
    const char* CopyFolder;
  };
  const TKind Kinds[] = {
      {"Pictures/Holidays 2024", "IMG_%1.jpg", 48, 300000, 1400000, 22, "Pictures/Phone backup"},
      {"Pictures/Family", "Family %1.png", 20, 200000, 900000, 9, "Documents/Old desktop"},
      {"Music/Favourites", "Track %1.mp3", 16, 2500000, 5200000, 7, "Music/Old library"},
      {"Documents/Projects", "Report %1.pdf", 26, 60000, 450000, 10, "Documents/Archive copy"},
      {"Documents/Projects", "Budget %1.xlsx", 10, 30000, 120000, 4, "Documents/Archive copy"},
      {"Videos", "Trip %1.mp4", 4, 9000000, 16000000, 2, "Videos/Exported"},
      {"Downloads", "Setup %1.zip", 6, 1500000, 6000000, 3, "Downloads/Saved"},
      {"Downloads", "notes %1.bak", 6, 40000, 200000, 3, "Documents/Old desktop"},
  };
  for (const TKind& K : Kinds) {
    for (int I = 0; I < K.Count; ++I) {
      // Numbers step by 7 from 1000: I = 2 gives "IMG_1014.jpg".
      const QString Name = QString::fromLatin1(K.Pattern).arg(1000 + I * 7);
      const QByteArray Data = Bytes(Size(K.Lo, K.Hi), Seed++);
      Write(Root + QLatin1Char('/') + QLatin1String(K.Folder) + QLatin1Char('/') + Name, Data);
      // Only the first Copies originals of a kind get a copy; every third of those (I = 0, 3, 6,
      // ...) is prefixed "Copy of ".
      if (I < K.Copies) {
        const QString CopyName = I % 3 == 0 ? QStringLiteral("Copy of ") + Name : Name;
        Write(Root + QLatin1Char('/') + QLatin1String(K.CopyFolder) + QLatin1Char('/') + CopyName, Data);
      }
    }
  }
  // Filler of many small files with few sizes: each has to be read before it is told apart.
  for (int I = 0; I < FillerFiles; ++I)
    Write(Root + QStringLiteral("/Backup/Set %1/block_%2.dat").arg(I / 400 + 1).arg(I, 5, 10, QLatin1Char('0')),
          Bytes(FillerSize + (I % 64) * 128, 900000 + static_cast<std::uint32_t>(I)));
  return {Root + QStringLiteral("/Pictures/"), Root + QStringLiteral("/Music/"), Root + QStringLiteral("/Documents/"),
          Root + QStringLiteral("/Videos/"), Root + QStringLiteral("/Downloads/"), Root + QStringLiteral("/Backup/")};
}

QString WriteDuplicatePairs(const QString& Root, int Pairs) {
  const QString Base = Root + QStringLiteral("/pairs");
  for (int I = 0; I < Pairs; ++I) {
    // Sizes spread over 1,000 values so groups of one size hold a few pairs each.
    const QByteArray Data = Bytes(512 + (I % 1000) * 3, 77 + static_cast<std::uint32_t>(I));
    // 500 pairs per dNNNN folder, split into a and b; I = 1234 lands in d0002.
    const QString Dir = Base + QStringLiteral("/d%1").arg(I / 500, 4, 10, QLatin1Char('0'));
    Write(Dir + QStringLiteral("/a/file_%1.bin").arg(I, 6, 10, QLatin1Char('0')), Data);
    Write(Dir + QStringLiteral("/b/file_%1 copy.bin").arg(I, 6, 10, QLatin1Char('0')), Data);
  }
  return Base + QLatin1Char('/');
}

}  // namespace ScanUiTools
