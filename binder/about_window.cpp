/*
 * Builds the binder's About window. The constructor lays out the picture, the name and version
 * label, a descriptive label and the OK button on a fixed client area. Clicking the button accepts
 * the dialog, which ends the ShowModal started by the main window's About button.
 */
#include "binder/about_window.h"

#include <QPixmap>

namespace quillane {

QIcon BinderIcon() { return QIcon(QPixmap(QStringLiteral(":/binder/icon.bmp"))); }

QImage BinderAboutPicture() { return QImage(QStringLiteral(":/binder/about.bmp")); }

TForm2::TForm2(QWidget* parent)
    : toolkit::AboutBox(kClientWidth, kClientHeight, QStringLiteral("About"), parent) {
  setObjectName(QStringLiteral("Form2"));
  setWindowIcon(BinderIcon());
  // The frame matches the About picture's 151 x 79 size.
  Image1 = new toolkit::ImageView(this, {8, 8, 151, 79}, false);
  Image1->setObjectName(QStringLiteral("Image1"));
  Image1->SetImage(BinderAboutPicture());
  Label1 = new toolkit::Label(this, 176, 16, QStringLiteral("Quillane Version 0.02"));
  Label1->setObjectName(QStringLiteral("Label1"));
  Label2 = new toolkit::Label(this, 176, 40, QString::fromUtf8("ページを綴じて一冊の本にします"));
  Label2->setObjectName(QStringLiteral("Label2"));
  Button1 = new toolkit::Button(this, {296, 64, 75, 25}, QString::fromUtf8("ＯＫ"));
  Button1->setObjectName(QStringLiteral("Button1"));
  Button1->SetOnClick([this] { Button1Click(); });
  // The window's default button and its only stop in the tab order, so
  // Enter presses it wherever the focus lies.
  Button1->setDefault(true);
  Button1->setFocus();
}

void TForm2::Button1Click() { accept(); }

}  // namespace quillane
