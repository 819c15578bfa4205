// The composer's main window: the picture slot panel, the link panel, the
// background panel and the open, save and About buttons. It wires the
// controls to the composer logic and shows what the logic leaves behind.
#pragma once

#include <memory>

#include "composer/composer_state.h"
#include "toolkit/controls.h"
#include "toolkit/dialogs.h"
#include "toolkit/form.h"
#include "toolkit/image.h"

namespace quillane {

class TForm2;

class TForm1 : public toolkit::Form {
  Q_OBJECT

 public:
  static constexpr int kClientWidth = 640;
  static constexpr int kClientHeight = 480;

  // Builds the window from its layout and runs FormCreate; not yet shown.
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  // The About window that Button4 shows; the caller keeps it alive.
  void SetAboutWindow(TForm2* about) { about_ = about; }

  Composer& composer() { return *composer_; }

  // Handlers, named as the designer names them.
  void FormCreate();
  bool FormCloseQuery();
  void Button4Click();
  void Edit1Change();
  void UpDown1Click(toolkit::SpinButton::Direction direction);
  void BitBtn1Click();
  void BitBtn2Click();
  void Button2Click();
  void Edit7Change();
  void UpDown2Click(toolkit::SpinButton::Direction direction);
  void Button3Click();
  void Button1Click();
  void BitBtn4Click();
  void BitBtn3Click();

  // The picture slot panel.
  toolkit::Panel* Panel1;
  toolkit::Edit* Edit1;
  toolkit::SpinButton* UpDown1;
  toolkit::Label* Label1;
  toolkit::Label* Label6;
  toolkit::Edit* Edit6;
  toolkit::ImageView* Image1;
  toolkit::Button* BitBtn1;
  toolkit::Button* BitBtn2;
  // The link panel.
  toolkit::Panel* Panel2;
  toolkit::Edit* Edit7;
  toolkit::SpinButton* UpDown2;
  toolkit::Label* Label7;
  toolkit::Button* Button1;
  toolkit::Label* Label11;
  toolkit::Edit* Edit10;
  toolkit::Label* Label2;
  toolkit::Edit* Edit2;
  toolkit::Label* Label4;
  toolkit::Edit* Edit4;
  toolkit::Label* Label3;
  toolkit::Edit* Edit3;
  toolkit::Label* Label5;
  toolkit::Edit* Edit5;
  toolkit::Button* Button3;
  toolkit::Label* Label8;
  toolkit::Edit* Edit8;
  // The background panel.
  toolkit::Panel* Panel3;
  toolkit::Label* Label9;
  toolkit::Label* Label10;
  toolkit::Edit* Edit9;
  toolkit::Button* Button2;
  toolkit::ImageView* Image2;
  // The bottom row.
  toolkit::Button* BitBtn3;
  toolkit::Button* BitBtn4;
  toolkit::Button* Button4;

  toolkit::OpenDialog OpenDialog1;
  toolkit::SaveDialog SaveDialog1;
  toolkit::OpenDialog OpenDialog2;

 protected:
  bool CloseQuery() override { return FormCloseQuery(); }

 private:
  class OpenSteps;

  void BuildSlotPanel();
  void BuildLinkPanel();
  void BuildBackgroundPanel();
  void BuildBottomRow();
  void SetTabOrder();
  void ShowSlot();
  void FillLinkBoxes();

  TForm2* about_ = nullptr;
  std::unique_ptr<Composer> composer_;
};

}  // namespace quillane
