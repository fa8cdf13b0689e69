/*
 * Shows a rotating quote in a panel. One TTestimonials object, held in a file-level unique_ptr
 * that InitTestimonials creates and FreeTestimonials destroys, fills a logo, a quote label and an
 * optional signature label. A 5-second timer calls ShowNext, which takes the next quote index from
 * MainScanLogic. The quote label's height is recomputed after every new text and every resize.
 */
#include "ui/dialogs/zuqTestimonials.h"

#include <QFontMetricsF>
#include <QEvent>
#include <QLabel>
#include <QtMath>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "ui/zuqControlUtils.h"
#include "ui/zuqLanguageController.h"
#include "ui/zuqMainScanLogic.h"

namespace {
std::unique_ptr<TTestimonials> gTestimonials;
}

TTestimonials::TTestimonials(QWidget* layTestim, QLabel* ImgLogo, QLabel* LbTestim, QLabel* LbSign)
    : flayTestim(layTestim), fImgLogo(ImgLogo), fLbTestimonials(LbTestim), fLbSign(LbSign) {
  // Only the signature label may be null; without any of the other three the object is never
  // built.
  if (!layTestim || !ImgLogo || !LbTestim)
    throw std::invalid_argument("TTestimonials.Create:  One of the parameters is nil");
  fImgLogo->clear();
  fLbTestimonials->clear();
  if (fLbSign) fLbSign->clear();
  fTimer = new QTimer(this);
  fTimer->setInterval(5000);
  connect(fTimer, &QTimer::timeout, this, &TTestimonials::ShowNext);
  // The label gets its width only when the panel is laid out: the height follows every change of it.
  fLbTestimonials->installEventFilter(this);
  // The first quote shows at once and starts the timer, before the panel is made visible.
  ShowNext();
  flayTestim->setVisible(true);
}

TTestimonials::~TTestimonials() {
  fTimer->stop();
  if (flayTestim) flayTestim->setVisible(false);
}

void TTestimonials::ShowNext() {
  // The timer is stopped here and restarted at the end, so each interval is counted from the
  // moment a quote is shown.
  fTimer->stop();
  const int Index = MainScanLogic::TakeQuoteIndex();
  const MainScanLogic::TQuote& Q = MainScanLogic::Quote(Index);
  if (fImgLogo) {
    try {
      QPixmap Logo;
      LoadBitmapFromResource(Logo, QStringLiteral("QuoteLogo"));
      fImgLogo->setPixmap(Logo);
    } catch (const std::exception&) {
      // The previous picture stays.
    }
  }
  if (fLbTestimonials) {
    fLbTestimonials->setWordWrap(true);
    fLbTestimonials->setText(QStringLiteral("\"") + TranslateText(QString::fromUtf8(Q.Text)) + QStringLiteral("\""));
    FitQuoteHeight();
  }
  if (fLbSign) fLbSign->setText(QStringLiteral("......") + TranslateText(QString::fromUtf8(Q.Sign)));
  fTimer->start();
}

void TTestimonials::FitQuoteHeight() {
  if (!fLbTestimonials) return;
  // Measured on one unwrapped line in the label's own font; the label then gets the height of that many lines,
  // or more when whole words need another line.
  const QFontMetricsF M(fLbTestimonials->font());
  const int W = fLbTestimonials->width();
  const int Lines = MainScanLogic::QuoteLineCount(M.horizontalAdvance(fLbTestimonials->text()), W);
  // Before layout the width is 0, so Wrapped is 0 and the height comes from Lines alone. The +2 is
  // padding.
  const int Wrapped =
      W > 0 ? qCeil(M.boundingRect(QRectF(0, 0, W, 1e6), Qt::TextWordWrap, fLbTestimonials->text()).height()) + 2 : 0;
  fLbTestimonials->setFixedHeight(std::max(qCeil(Lines * M.lineSpacing()) + 2, Wrapped));
}

bool TTestimonials::eventFilter(QObject* Watched, QEvent* E) {
  if (Watched == fLbTestimonials && E->type() == QEvent::Resize) FitQuoteHeight();
  // Passes the event on, so the label still handles its own resize.
  return QObject::eventFilter(Watched, E);
}

void InitTestimonials(QWidget* layTestim, QLabel* ImgLogo, QLabel* LbTestim, QLabel* LbSign) {
  // A second call is ignored while an instance exists, even if it passes other widgets.
  if (gTestimonials) return;
  gTestimonials = std::make_unique<TTestimonials>(layTestim, ImgLogo, LbTestim, LbSign);
}

void FreeTestimonials() { gTestimonials.reset(); }

TTestimonials* Testimonials() { return gTestimonials.get(); }
