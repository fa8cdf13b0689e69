#include "ui/dialogs/zuqTestimonials.h"

#include <QFontMetricsF>
#include <QLabel>
#include <QTimer>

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
  if (!layTestim || !ImgLogo || !LbTestim)
    throw std::invalid_argument("TTestimonials.Create:  One of the parameters is nil");
  fImgLogo->clear();
  fLbTestimonials->clear();
  if (fLbSign) fLbSign->clear();
  fTimer = new QTimer(this);
  fTimer->setInterval(5000);
  connect(fTimer, &QTimer::timeout, this, &TTestimonials::ShowNext);
  ShowNext();
  flayTestim->setVisible(true);
}

TTestimonials::~TTestimonials() {
  fTimer->stop();
  if (flayTestim) flayTestim->setVisible(false);
}

void TTestimonials::ShowNext() {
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
    const QString Text = QStringLiteral("\"") + TranslateText(QString::fromUtf8(Q.Text)) + QStringLiteral("\"");
    // Measured on one unwrapped line in the label's own font; the label then gets the height of that many lines.
    const QFontMetricsF M(fLbTestimonials->font());
    const int Lines = MainScanLogic::QuoteLineCount(M.horizontalAdvance(Text), fLbTestimonials->width());
    fLbTestimonials->setWordWrap(true);
    fLbTestimonials->setText(Text);
    fLbTestimonials->setFixedHeight(qCeil(Lines * M.lineSpacing()) + 2);
  }
  if (fLbSign) fLbSign->setText(QStringLiteral("......") + QString::fromUtf8(Q.Sign));
  fTimer->start();
}

void InitTestimonials(QWidget* layTestim, QLabel* ImgLogo, QLabel* LbTestim, QLabel* LbSign) {
  if (gTestimonials) return;
  gTestimonials = std::make_unique<TTestimonials>(layTestim, ImgLogo, LbTestim, LbSign);
}

void FreeTestimonials() { gTestimonials.reset(); }

TTestimonials* Testimonials() { return gTestimonials.get(); }
