#pragma once
// The quote panel of step 2: while a scan runs it shows a short note about the program with its signature, and
// every five seconds the next one. The rotation goes on where it stopped when the next scan starts.
//
//   InitTestimonials(layInfoTestimonials, imgLogo, lbTestimonials, lbSign);  // at the start of a scan
//   FreeTestimonials();                                                   // at its end (the panel hides)
#include <QObject>
#include <QPointer>

class QLabel;
class QTimer;
class QWidget;

class TTestimonials : public QObject {
  Q_OBJECT
 public:
  // The panel, the logo and the quote label are required (std::invalid_argument otherwise); the signature label
  // may be missing.
  TTestimonials(QWidget* layTestim, QLabel* ImgLogo, QLabel* LbTestim, QLabel* LbSign);
  ~TTestimonials() override;

  // Shows the next quote and restarts the five-second timer.
  void ShowNext();
  QTimer* Timer() const { return fTimer; }

 protected:
  bool eventFilter(QObject* Watched, QEvent* E) override;

 private:
  // The quote label's height: as many lines as the quote takes at the label's width.
  void FitQuoteHeight();
  QTimer* fTimer = nullptr;
  QPointer<QWidget> flayTestim;
  QPointer<QLabel> fImgLogo;
  QPointer<QLabel> fLbTestimonials;
  QPointer<QLabel> fLbSign;
};

// Creates the controller when none exists.
void InitTestimonials(QWidget* layTestim, QLabel* ImgLogo, QLabel* LbTestim, QLabel* LbSign);
// Frees the controller when one exists.
void FreeTestimonials();
// The running controller, nullptr when none.
TTestimonials* Testimonials();
