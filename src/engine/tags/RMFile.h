// RealMedia file: the header chunk and the content description chunk "CONT" (title and author only).
#pragma once

#include <QString>
#include <cstdint>

enum class TRealMediaFormat { RealAudio3, RealAudio4, RealAudio5, RealMedia };

class TRealMediaFile {
 public:
  TRealMediaFile();
  void ResetData();
  // True when a "CONT" chunk was read; IsValid holds the same value.
  bool ReadFromFile(const QString& FileName);

  bool IsValid() const { return FIsValid; }
  TRealMediaFormat MediaFormat() const { return FMediaFormat; }
  QString Title() const { return FTitle; }
  QString Author() const { return FAuthor; }

 private:
  bool FIsValid = false;
  TRealMediaFormat FMediaFormat = TRealMediaFormat::RealAudio3;
  QString FAuthor, FTitle;
};
