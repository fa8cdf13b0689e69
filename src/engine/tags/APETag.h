// APE tag (versions 1 and 2) found by its footer at the end of a file, in front of an ID3v1 tag or not.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

class TAPETag {
 public:
  struct RField {
    QByteArray Name;
    QString Value;
  };

  TAPETag();
  void ResetData();
  // False when the file cannot be opened or its 32 footer bytes cannot be read; true otherwise.
  bool ReadFromFile(const QString& sFile);
  // The value of the first item named Field, letters A to Z matched without regard to case; empty when none.
  QString SeekField(const QByteArray& Field) const;

  bool Exists() const { return pExists; }
  int32_t Version() const { return pVersion; }
  int64_t Size() const { return pSize; }
  const std::vector<RField>& Fields() const { return pField; }

 private:
  std::vector<RField> pField;
  bool pExists = false;
  int32_t pVersion = 0;
  int64_t pSize = 0;
};
