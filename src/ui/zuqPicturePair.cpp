/*
 * Renders two pictures side by side, each decoded no larger than its half and centred there, above
 * a caption that may wrap.
 */
#include "ui/zuqPicturePair.h"

#include <QImageReader>
#include <QPainter>

#include <algorithm>

#include "engine/zuqPictureDecode.h"

namespace {

QImage ReadReduced(const QString& Path, QSize Box) {
  QImageReader R(Path);
  R.setAutoTransform(true);
  R.setAllocationLimit(twinlark::pictures::DecodeMemoryLimitMiB);
  // Only the header size is read here. An invalid, empty or over-limit size returns a null image,
  // and the 64-bit product keeps width times height from overflowing.
  const QSize Stored = R.size();
  if (!Stored.isValid() || Stored.isEmpty() ||
      std::int64_t{Stored.width()} * Stored.height() > twinlark::pictures::PixelLimit)
    return {};
  const bool Swapped = R.transformation() & QImageIOHandler::TransformationRotate90;
  // A 90-degree turn swaps the sides. Stored 4000 x 3000 shows as 3000 x 4000, fits a 400 x 300
  // box as 225 x 300, and is requested from the decoder as 300 x 225.
  const QSize Shown = Swapped ? Stored.transposed() : Stored;
  const QSize Fit = Shown.scaled(Box, Qt::KeepAspectRatio);
  if (Fit.width() < Shown.width() && R.supportsOption(QImageIOHandler::ScaledSize))
    R.setScaledSize(Swapped ? Fit.transposed() : Fit);
  QImage I = R.read();
  // A decoder without scaled reading returns the full size, so the image is scaled down here
  // instead.
  if (!I.isNull() && (I.width() > Box.width() || I.height() > Box.height()))
    I = I.scaled(Box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  return I;
}

}  // namespace

QImage PicturePairImage(const QString& Selected, const QString& Kept, QSize Area, const QString& SelectedCaption,
                        const QString& KeptCaption) {
  Area = Area.expandedTo(QSize(80, 60));
  constexpr int Gap = 8, LeastCaptionHeight = 16;
  // Area is at least 80 x 60. An 808-wide area gives halves of 400, and the right half starts at x
  // 408.
  const int HalfWidth = (Area.width() - Gap) / 2;
  QImage Out(Area, QImage::Format_ARGB32_Premultiplied);
  Out.fill(Qt::transparent);
  QPainter P(&Out);
  const QString Paths[2] = {Selected, Kept};
  const QString Captions[2] = {SelectedCaption, KeptCaption};
  // A caption is never cut: one wider than its half of the panel (a long word of another language, a narrow
  // panel) takes a second line, and the pictures give up the height it needs.
  constexpr int CaptionFlags = Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap;
  int CaptionHeight = LeastCaptionHeight;
  for (const QString& C : Captions)
    CaptionHeight = std::max(CaptionHeight, P.fontMetrics().boundingRect(QRect(0, 0, HalfWidth, Area.height()), CaptionFlags, C).height());
  // Captions take at least 16 pixels and at most half the area's height.
  CaptionHeight = std::min(CaptionHeight, Area.height() / 2);
  const QSize Half(HalfWidth, Area.height() - CaptionHeight);
  for (int k = 0; k < 2; ++k) {
    const QRect Cell(k * (Half.width() + Gap), 0, Half.width(), Half.height());
    const QImage I = ReadReduced(Paths[k], Half);
    if (!I.isNull()) P.drawImage(QPoint(Cell.x() + (Cell.width() - I.width()) / 2, Cell.y() + (Cell.height() - I.height()) / 2), I);
    P.drawText(QRect(Cell.x(), Half.height(), Cell.width(), CaptionHeight), CaptionFlags, Captions[k]);
  }
  return Out;
}
