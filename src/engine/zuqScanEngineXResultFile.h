#pragma once
// The ".dup" result file: UTF-8 text (byte-order mark, CR LF lines, first line "[Version 4]", one line of
// 29 fields per visible item, each field followed by "[,]") compressed with zlib at the highest level; the
// first two little-endian 32-bit words of the compressed stream are XORed with two fixed masks.
#include <QByteArray>
#include <QString>

#include <cstdint>

namespace DupFile {

constexpr std::uint32_t Mask1 = 0x5A17C3E9u;
constexpr std::uint32_t Mask2 = 0x2B8D46F1u;
// Upper bounds for reading: the file on disk and its inflated text. A result of a million files inflates to
// a few hundred megabytes at most; anything larger is not one of ours.
constexpr std::int64_t MaxFileSize = std::int64_t(1) << 30;
constexpr std::int64_t MaxInflatedSize = std::int64_t(1) << 30;
constexpr int FieldCount = 29;
inline const char* const Separator = "[,]";
inline const char* const VersionLine = "[Version 4]";
inline const char* const AutoSaveFileName = "AutoSaveLastScanResults.dup";

// Compresses Text at the highest level and masks the first two words.
QByteArray Pack(const QByteArray& Text);
// Unmasks and inflates Data (in pieces of 65,535 bytes, at most Limit bytes of output). False, with
// ErrorText, for a stream that is damaged, cut off, foreign or too large.
bool Unpack(const QByteArray& Data, QByteArray& Text, QString* ErrorText = nullptr,
            std::int64_t Limit = MaxInflatedSize);
// XOR of the first two little-endian 32-bit words with the masks (its own inverse); shorter data is left alone.
void ApplyMasks(QByteArray& Data);

}  // namespace DupFile

// S := "[Version 4]", the version line of the result file (a saved scan stores it as its file version).
void GetDupFileVersion(QString& S);

// Lets the engine save its result automatically at the end of a scan (TScanEngine::Hooks.AutoSave).
void RegisterResultFileHooks();
