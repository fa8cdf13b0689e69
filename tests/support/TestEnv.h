#pragma once
// Helpers for tests: a private environment and small file-tree builders.
#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <string>

namespace twinlark::test {

// Points HOME and the XDG folders (config, data, cache, runtime) into Root and creates them (mode 0700).
void SetupPrivateEnvironment(const QString& Root);

// A fresh temporary folder for one test, removed (without following links) when the object goes.
class TempTree {
 public:
  TempTree();
  ~TempTree();
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  // The absolute path of the tree's root, without a trailing "/".
  const QString& root() const { return fRoot; }
  // Absolute path of Rel below the root.
  QString path(const QString& Rel) const;
  // Writes Data to Rel (creating folders on the way); returns the absolute path.
  QString write(const QString& Rel, const QByteArray& Data);
  // Writes Size bytes of a deterministic pseudo-random stream seeded by Seed.
  QString writeRandom(const QString& Rel, std::int64_t Size, std::uint32_t Seed);
  // Creates the folder Rel (and its parents); returns the absolute path.
  QString mkdir(const QString& Rel);
  // "folder/name" of every entry (hidden ones too) directly in each of Folders.
  QStringList entries(const QStringList& Folders) const;

 private:
  QString fRoot;
};

// Deterministic bytes: the same Size and Seed always give the same data.
QByteArray RandomBytes(std::int64_t Size, std::uint32_t Seed);

// Runs the event loop until P holds (true) or Ms milliseconds have passed (false).
template <typename Pred>
bool WaitFor(Pred P, int Ms = 15000) {
  QElapsedTimer T;
  T.start();
  while (!P()) {
    if (T.elapsed() > Ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

}  // namespace twinlark::test
