#pragma once
// Helpers for tests: a private environment and small file-tree builders.
#include <QByteArray>
#include <QString>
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

 private:
  QString fRoot;
};

// Deterministic bytes: the same Size and Seed always give the same data.
QByteArray RandomBytes(std::int64_t Size, std::uint32_t Seed);

}  // namespace twinlark::test
