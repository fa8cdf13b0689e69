#pragma once
// The comparison modes of a scan and the answers of modal questions: the numbers are the ones stored in the
// settings and result files and shown by the windows, so the enumerators carry them explicitly. Both enums
// convert to their numbers, so fields and calls that hold the plain numbers take them as they are.
#include <cstdint>

enum TComparisonMode : std::uint8_t {
  cmCrcAndSize = 0,        // CRC-32 checksum and size
  cmByteByByte = 1,        // contents, byte by byte
  cmFileName = 2,          // file names only
  cmMusicTags = 3,         // the music tags
  cmEmails = 4,            // mail of the mail program
  cmContacts = 5,          // contacts of the address book
  cmIPhoto = 6,            // the iPhoto library
  cmITunes = 7,            // the iTunes library
  cmPhotos = 8,            // the Photos library
  cmGoogleDrive = 9,       // a cloud drive
  cmFolderComparison = 10, // folders against master folders
  cmDropbox = 11,          // a cloud drive
  cmOutlookMail = 12,      // Outlook mail
  cmOutlookContacts = 13   // Outlook contacts
};
inline constexpr int HighestComparisonMode = cmOutlookContacts;

// Mail of either mail source (not contacts).
constexpr bool IsMailMode(std::uint8_t M) { return M == cmEmails || M == cmOutlookMail; }
// Contacts of either source.
constexpr bool IsContactMode(std::uint8_t M) { return M == cmContacts || M == cmOutlookContacts; }
// Either: the modes served by a mail or contact scanner.
constexpr bool IsMailOrContactMode(std::uint8_t M) { return IsMailMode(M) || IsContactMode(M); }
// Files found by walking folders: the content, name and tag modes and the folder comparison.
constexpr bool IsFileMode(std::uint8_t M) { return M <= cmMusicTags || M == cmFolderComparison; }
// The two photo libraries, scanned by a photo scanner.
constexpr bool IsPhotoLibraryMode(std::uint8_t M) { return M == cmIPhoto || M == cmPhotos; }
// The cloud drives, reached through a file-system plug-in.
constexpr bool IsCloudMode(std::uint8_t M) { return M == cmGoogleDrive || M == cmDropbox; }

// Answers of modal questions and windows.
enum TModalResult : int {
  mrNone = 0,
  mrOk = 1,
  mrCancel = 2,
  mrAbort = 3,
  mrRetry = 4,
  mrIgnore = 5,
  mrYes = 6,
  mrNo = 7,
  mrClose = 8,
  mrHelp = 9,
  mrTryAgain = 10,
  mrContinue = 11,
  mrAll = 12,
  mrNoToAll = 13,
  mrYesToAll = 14
};
