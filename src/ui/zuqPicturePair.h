#pragma once
// The preview of the similar-pictures mode: the selected picture beside its group's kept picture, each reduced to
// half the place, so a user sees both before choosing.
#include <QImage>
#include <QSize>
#include <QString>

// The two pictures side by side in Area (the selected one left, the kept one right, each under its caption); a
// picture that cannot be read leaves its half empty. Each is decoded reduced to its half and refused unread when it
// claims more pixels than the mode reads.
QImage PicturePairImage(const QString& Selected, const QString& Kept, QSize Area, const QString& SelectedCaption,
                        const QString& KeptCaption);
