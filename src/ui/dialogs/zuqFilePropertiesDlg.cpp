/*
 * Builds a small modal box of caption and value rows that describes one file, reading its metadata
 * both through lstat and through QFileInfo. The constructor prefers the lstat figures for size,
 * owner and permissions and falls back to QFileInfo where lstat failed. AddRow appends the rows to
 * the grid in call order and names each value label after its caption, which is how Value finds it
 * again. ShowFileProperties tries the desktop file manager first, then ShowFor, and warns the user
 * only when both fail.
 */
#include "ui/dialogs/zuqFilePropertiesDlg.h"

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMimeDatabase>
#include <QPushButton>
#include <QVBoxLayout>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include "core/zuqTranslate.h"
#include "core/zuqShownText.h"
#include "core/zuqUtilsFormat.h"
#include "ui/zuqDialogs.h"
#include "ui/zuqLanguageController.h"
#include "ui/zuqUtilsGui.h"

namespace {

// Translates a Latin-1 literal through the program's translation table.
QString T(const char* Text) { return TranslateText(QString::fromLatin1(Text)); }

// A path wider than this is shortened in its middle; the whole path is the label's tooltip.
constexpr int MaxValueWidth = 520;

// QFileInfo gives an invalid QDateTime for a time the file system does not keep, such as a birth
// time on many Linux file systems, so that row says so instead of showing an empty or bogus date.
QString TimeText(const QDateTime& Time) {
  return Time.isValid() ? ShownDateText(Time) : T("Not recorded by the file system");
}

// "-rw-r--r-- (644)": the kind and the nine permission bits as ls shows them, with the special bits.
QString ModeText(mode_t Mode) {
  QString S;
  // A regular file matches none of the tests and gets the fallback '-'.
  S += S_ISDIR(Mode) ? u'd' : S_ISLNK(Mode) ? u'l' : S_ISFIFO(Mode) ? u'p' : S_ISSOCK(Mode) ? u's'
       : S_ISCHR(Mode) ? u'c' : S_ISBLK(Mode) ? u'b' : u'-';
  const char* const Letters = "rwxrwxrwx";
  for (int I = 0; I < 9; ++I) S += (Mode & (0400 >> I)) ? QLatin1Char(Letters[I]) : QLatin1Char('-');
  // Index 0 holds the kind letter, so 3, 6 and 9 are the execute slots of user, group and other; a
  // special bit overwrites that slot, lowercase when execute is also set. For 04755 the text
  // becomes "-rwsr-xr-x (4755)"; for 04644 it becomes "-rwSr--r-- (4644)".
  auto Special = [&S](int At, bool Set, bool Exec, char On, char Off) {
    if (Set) S[At] = QLatin1Char(Exec ? On : Off);
  };
  Special(3, Mode & S_ISUID, Mode & S_IXUSR, 's', 'S');
  Special(6, Mode & S_ISGID, Mode & S_IXGRP, 's', 'S');
  Special(9, Mode & S_ISVTX, Mode & S_IXOTH, 't', 'T');
  // The mask 07777 drops the file-type bits, and base 8 is printed without a leading zero, so
  // 0100644 shows as "644".
  return S + QStringLiteral(" (") + QString::number(Mode & 07777, 8) + u')';
}

// An id with no entry in the user or group database, such as a file from another machine, is shown
// as its number.
QString OwnerText(uid_t Uid, gid_t Gid) {
  const passwd* P = ::getpwuid(Uid);
  const group* G = ::getgrgid(Gid);
  const QString User = P ? QString::fromLocal8Bit(P->pw_name) : QString::number(Uid);
  const QString Group = G ? QString::fromLocal8Bit(G->gr_name) : QString::number(Gid);
  return User + QStringLiteral(" / ") + Group;
}

}  // namespace

TfmFileProperties::TfmFileProperties(const QString& FileName, QWidget* Parent) : TZuqForm(Parent) {
  setObjectName(QStringLiteral("TfmFileProperties"));
  setWindowTitle(QStringLiteral("File Properties"));
  setWindowFlag(Qt::WindowMinMaxButtonsHint, false);

  auto* V = new QVBoxLayout(this);
  V->setContentsMargins(18, 14, 18, 12);
  V->setSpacing(10);
  // The fixed-size constraint makes the window take exactly the size its rows need, so it cannot
  // be resized.
  V->setSizeConstraint(QLayout::SetFixedSize);
  fGrid = new QGridLayout();
  fGrid->setHorizontalSpacing(14);
  fGrid->setVerticalSpacing(6);
  V->addLayout(fGrid);

  QFileInfo Info(FileName);
  // With caching off, each QFileInfo call reads the file as it is now instead of a copy taken
  // earlier.
  Info.setCaching(false);
  struct stat St {};
  // lstat describes a symbolic link itself rather than its target, which matches the link check
  // below.
  const bool Stat = ::lstat(QFile::encodeName(FileName).constData(), &St) == 0;
  QString Type;
  // The link test comes before the folder test, so a link to a folder is described as a link.
  if (Info.isSymLink())
    Type = T("Symbolic link to") + u' ' + Info.symLinkTarget();
  else if (Info.isDir())
    Type = T("Folder");
  else
    Type = QMimeDatabase().mimeTypeForFile(Info).comment();
  QLocale L = ShownNumberLocale();
  // Turning off OmitGroupSeparator makes the exact byte count show its grouping, for example
  // "1,234,567" in an English locale.
  L.setNumberOptions(L.numberOptions() & ~QLocale::OmitGroupSeparator);
  // For a symbolic link the lstat size is the size of the link itself, not of its target.
  const qint64 Size = Stat ? static_cast<qint64>(St.st_size) : Info.size();

  AddRow("lbName", "Name:", Info.fileName());
  AddRow("lbFolder", "Folder:", Info.absolutePath());
  AddRow("lbType", "Type:", Type);
  AddRow("lbSize", "Size:", FormatFileSize(Size) + QStringLiteral(" (") + L.toString(Size) + u' ' + T("bytes") + u')');
  AddRow("lbModified", "Modified:", TimeText(Info.fileTime(QFileDevice::FileModificationTime)));
  AddRow("lbAccessed", "Accessed:", TimeText(Info.fileTime(QFileDevice::FileAccessTime)));
  AddRow("lbChanged", "Attributes changed:", TimeText(Info.fileTime(QFileDevice::FileMetadataChangeTime)));
  AddRow("lbCreated", "Created:", TimeText(Info.fileTime(QFileDevice::FileBirthTime)));
  AddRow("lbOwner", "Owner / group:", Stat ? OwnerText(St.st_uid, St.st_gid) : Info.owner() + " / " + Info.group());
  // Without lstat there are no mode bits to show, so the row stays empty.
  AddRow("lbMode", "Permissions:", Stat ? ModeText(St.st_mode) : QString());

  auto* B = new QHBoxLayout();
  B->addStretch(1);
  btnClose = new QPushButton(QStringLiteral("Close"), this);
  btnClose->setObjectName(QStringLiteral("btnClose"));
  btnClose->setDefault(true);
  B->addWidget(btnClose);
  V->addLayout(B);
  connect(btnClose, &QPushButton::clicked, this, [this] { done(mrOk); });
  RegisterForTranslation();
}

// Each row's value label is named Name plus "Value", the name Value looks up. Text wider than
// MaxValueWidth is shortened in its middle, and the full text becomes the tooltip only when it was
// shortened. fRows gives each new row the next grid line.
void TfmFileProperties::AddRow(const char* Name, const char* Caption, const QString& Text) {
  auto* C = new QLabel(QString::fromLatin1(Caption), this);
  C->setObjectName(QLatin1String(Name));
  C->setAlignment(Qt::AlignRight | Qt::AlignTop);
  auto* V = new QLabel(this);
  V->setObjectName(QLatin1String(Name) + QStringLiteral("Value"));
  V->setProperty("zuqNoTranslate", true);  // file names and figures are never looked up
  V->setTextFormat(Qt::PlainText);
  V->setTextInteractionFlags(Qt::TextSelectableByMouse);
  const QString Shown = EllipsizeMiddle(V->font(), Text, MaxValueWidth);
  V->setText(Shown);
  if (Shown != Text) V->setToolTip(Text);
  fGrid->addWidget(C, fRows, 0);
  fGrid->addWidget(V, fRows, 1);
  ++fRows;
}

QLabel* TfmFileProperties::Value(const char* Name) const {
  return findChild<QLabel*>(QLatin1String(Name) + QStringLiteral("Value"));
}

bool TfmFileProperties::ShowFor(const QString& FileName, QWidget* Parent) {
  struct stat St {};
  // lstat rather than stat lets the box open for a broken link, and an empty name is refused
  // before any system call.
  if (FileName.isEmpty() || ::lstat(QFile::encodeName(FileName).constData(), &St) != 0) return false;
  // The box lives on the stack and is destroyed as soon as the modal run returns.
  TfmFileProperties Box(FileName, Parent);
  Dialogs().ExecModal(Box);
  return true;
}

bool ShowFileProperties(const QString& FileName) {
  // The file manager's own window is tried first; the program's box is used only when that call
  // reports failure.
  if (CallFileManager("ShowItemProperties", FileName)) return true;
  if (TfmFileProperties::ShowFor(FileName, QApplication::activeWindow())) return true;
  ShowShellError(ZuqTranslate("The properties of the file cannot be read:") + "\n" + FileName);
  return false;
}
