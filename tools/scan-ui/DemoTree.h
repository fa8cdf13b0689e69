#pragma once
// Trees for the window tools, written with plain file calls: a private home for a run (its own settings, data
// and runtime folders, so the user's are never touched), a demo library of pictures, music, documents, videos and
// archives with duplicates under other folders, and the benchmark's tree of many small duplicate pairs.
#include <QString>
#include <QStringList>

#include <cstdint>

namespace ScanUiTools {

// Points HOME and the XDG folders into Root (created, the runtime folder with mode 0700).
void UsePrivateHome(const QString& Root);

// The demo library under Root: returns the folders to scan. FillerFiles small files of FillerSize bytes and a
// little more, in 64 sizes but all different, give the walk and the comparison something to do (no duplicates).
QStringList WriteDemoLibrary(const QString& Root, int FillerFiles, std::int64_t FillerSize);

// Pairs small files (Pairs groups of two copies) in folders of 1,000 files; returns the folder to scan.
QString WriteDuplicatePairs(const QString& Root, int Pairs);

}  // namespace ScanUiTools
