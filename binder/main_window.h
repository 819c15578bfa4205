// The binder's main window: four rows naming the input files, each with a
// browse button, the build button and the About button. The window only
// collects names; BuildBook does all the file work.
#pragma once

#include "toolkit/controls.h"
#include "toolkit/dialogs.h"
#include "toolkit/form.h"

namespace quillane {

class TForm2;

class TForm1 : public toolkit::Form {
  Q_OBJECT

 public:
  static constexpr int kClientWidth = 605;
  static constexpr int kClientHeight = 213;

  // Builds the window from its layout and runs FormCreate; not yet shown.
  explicit TForm1(QWidget* parent = nullptr);

  // The About window that Button7 shows; the caller keeps it alive.
  void SetAboutWindow(TForm2* about) { about_ = about; }

  // Handlers, named as the designer names them.
  void FormCreate();
  void Button1Click();
  void Button2Click();
  void Button4Click();
  void Button5Click();
  void Button6Click();
  void Button7Click();

  toolkit::Label* Label1;
  toolkit::Edit* Edit1;
  toolkit::Button* Button1;
  toolkit::Label* Label2;
  toolkit::Edit* Edit2;
  toolkit::Button* Button2;
  toolkit::Label* Label4;
  toolkit::Edit* Edit4;
  toolkit::Button* Button4;
  toolkit::Label* Label5;
  toolkit::Edit* Edit5;
  toolkit::Button* Button5;
  toolkit::Button* Button7;
  toolkit::Button* Button6;

  toolkit::OpenDialog OpenDialog1;
  toolkit::OpenDialog OpenDialog2;
  toolkit::SaveDialog SaveDialog1;

 private:
  // One input row: label, edit box and "指定", all sharing the row's top.
  void AddRow(int row, const QString& label, toolkit::Label*& label_control,
              toolkit::Edit*& edit, toolkit::Button*& button, const char* number);
  // Runs dialog and, when the user confirms, puts its file name into edit.
  static void Browse(toolkit::FileDialog& dialog, toolkit::Edit* edit);

  TForm2* about_ = nullptr;
};

}  // namespace quillane
