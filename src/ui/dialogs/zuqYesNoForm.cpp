/*
 * Builds the frame the Yes/No dialogs share. The constructor fixes the window's size and creates
 * the padded column that subclasses fill. AddYesNoButtons appends a right-aligned Yes/No row, and
 * each button ends the dialog through done() with its own result.
 */
#include "ui/dialogs/zuqYesNoForm.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/zuqDialogs.h"

TYesNoForm::TYesNoForm(QWidget* Parent, const char* Name, const QString& Title, QSize Size) : TZuqForm(Parent) {
  setObjectName(QLatin1String(Name));
  setWindowTitle(Title);
  setFixedSize(Size);
  fBody = new QVBoxLayout(this);
  fBody->setContentsMargins(18, 14, 18, 12);
  fBody->setSpacing(6);
}

// Call this after the dialog's own controls are added: the row is appended to the end of the body,
// so it lands under them.
void TYesNoForm::AddYesNoButtons() {
  auto* B = new QHBoxLayout();
  B->addStretch(1);
  Button1 = new QPushButton(QStringLiteral("Yes"), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button2 = new QPushButton(QStringLiteral("No"), this);
  Button2->setObjectName(QStringLiteral("Button2"));
  B->addWidget(Button1);
  B->addWidget(Button2);
  fBody->addLayout(B);
  connect(Button1, &QPushButton::clicked, this, [this] { done(mrYes); });
  connect(Button2, &QPushButton::clicked, this, [this] { done(mrNo); });
}
