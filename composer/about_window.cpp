/*
 * Builds the fixed-size About box, which shows the composer's picture, two labels and an OK
 * button. It also supplies the icon that both windows and the application use. Clicking OK accepts
 * the dialog.
 */
#include "composer/about_window.h"

#include <QPixmap>

namespace quillane {

QIcon ComposerIcon() { return QIcon(QPixmap(QStringLiteral(":/composer/icon.bmp"))); }

QImage ComposerAboutPicture() { return QImage(QStringLiteral(":/composer/about.bmp")); }

TForm2::TForm2(QWidget* parent)
    : toolkit::AboutBox(kClientWidth, kClientHeight, QStringLiteral("About"), parent) {
  setObjectName(QStringLiteral("Form2"));
  setWindowIcon(ComposerIcon());
  Image1 = new toolkit::ImageView(this, {8, 8, 151, 79}, false);
  Image1->setObjectName(QStringLiteral("Image1"));
  Image1->SetImage(ComposerAboutPicture());
  Label1 = new toolkit::Label(this, 176, 8, QStringLiteral("Quillane Version 0.02"));
  Label1->setObjectName(QStringLiteral("Label1"));
  Label2 = new toolkit::Label(this, 176, 32, QString::fromUtf8("挿絵入りの本のページを作ります"));
  Label2->setObjectName(QStringLiteral("Label2"));
  Button1 = new toolkit::Button(this, {296, 64, 75, 25}, QString::fromUtf8("ＯＫ"));
  Button1->setObjectName(QStringLiteral("Button1"));
  // The click goes through Button1Click, which calls accept() and so ends the dialog the same way
  // Enter does.
  Button1->SetOnClick([this] { Button1Click(); });
  // The only control in the tab order: Enter presses it.
  Button1->setFocus();
  Button1->setAutoDefault(true);
}

void TForm2::Button1Click() { accept(); }

}  // namespace quillane
