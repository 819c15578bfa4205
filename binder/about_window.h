// The binder's About window: its picture, name and version, and "ＯＫ".
#pragma once

#include <QIcon>
#include <QImage>

#include "toolkit/controls.h"
#include "toolkit/form.h"
#include "toolkit/image.h"

namespace quillane {

// The program's icon, which both windows carry too (32 x 32, 16 colours).
QIcon BinderIcon();
// The About picture, 151 x 79 at 24 bits a pixel.
QImage BinderAboutPicture();

class TForm2 : public toolkit::AboutBox {
  Q_OBJECT

 public:
  static constexpr int kClientWidth = 406;
  static constexpr int kClientHeight = 98;

  explicit TForm2(QWidget* parent = nullptr);

  // Closes the window, which ends its modal showing.
  void Button1Click();

  toolkit::ImageView* Image1;
  toolkit::Label* Label1;
  toolkit::Label* Label2;
  toolkit::Button* Button1;
};

}  // namespace quillane
