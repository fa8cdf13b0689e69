#pragma once
// The pictures of the scan wizard, the welcome screen, the quick tips, the about box, the update dialog and the
// Photos notes (resources/zuqHelp.qrc), and the few controls these picture-driven windows share: a picture
// label, a text label, the green "Get Started" button and the underline of a hovered caption. The library is
// static, so its resources are registered on first use.
#include <QString>

class QDialog;
class QLabel;
class QPushButton;
class QWidget;
class TClickLabel;

void InitHelpResources();

// A label named Name with Text.
QLabel* NewHelpLabel(QWidget* Parent, const char* Name, const QString& Text = QString());
// A clickable label named Name showing the picture resource Resource (hand cursor, sized to the picture).
TClickLabel* NewPictureLabel(QWidget* Parent, const char* Name, const char* Resource);
// The green button with a white caption label (CaptionName) over it, as in the resolve assistant.
QPushButton* NewGetStartedButton(QWidget* Parent, const char* Name, const char* CaptionName, int Width, int Height,
                                 QLabel** Caption);
// The frame of the borderless cards (welcome screen, quick tips): Form at Width x Height with the picture
// Background under everything and the small close cross at the top right, which closes it with 2.
void BuildHelpCard(QDialog* Form, int Width, int Height, const char* Background, QLabel** BackgroundLabel,
                   TClickLabel** CloseLabel);
// Font size in pixels; underline on or off.
void SetHelpPixelSize(QWidget* W, int Size);
void SetHelpUnderline(QWidget* W, bool On);
