/*
 * Builds the binder's main window and routes its buttons. The constructor places the four input
 * rows through AddRow and the About and build buttons along the bottom. It then wires each button
 * to its handler, chains the tab order and runs FormCreate last. The browse buttons share Browse,
 * which only fills an edit box. Button6 asks for the output name and hands the four boxes' texts
 * to BuildBook. Button7 needs SetAboutWindow to have been called first.
 */
#include "binder/main_window.h"

#include <iterator>
#include <string>

#include "binder/about_window.h"
#include "formats/book.h"
#include "toolkit/shell.h"

namespace quillane {
namespace {

constexpr int kFirstRowTop = 8;
constexpr int kRowStep = 32;
constexpr int kLabelLeft = 8;
constexpr int kEditLeft = 88;
constexpr int kEditWidth = 417;
constexpr int kEditHeight = 20;
constexpr int kButtonLeft = 512;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 25;
constexpr int kBottomMargin = 12;

constexpr char kTextFilter[] = "*.txt|*.txt|*.*|*.*";
constexpr char kPageFilter[] = "*.pag|*.pag|*.*|*.*";
constexpr char kBookFilter[] = "*.dll|*.dll|*.*|*.*";

}  // namespace

TForm1::TForm1(QWidget* parent)
    : toolkit::Form(kClientWidth, kClientHeight, QString::fromUtf8("Quillane ブックメーカー"),
                    parent),
      OpenDialog1(QString::fromLatin1(kTextFilter), this),
      OpenDialog2(QString::fromLatin1(kPageFilter), this),
      SaveDialog1(QString::fromLatin1(kBookFilter), this) {
  setObjectName(QStringLiteral("Form1"));
  setWindowIcon(BinderIcon());
  AddRow(0, QString::fromUtf8("題名ファイル"), Label1, Edit1, Button1, "1");
  AddRow(1, QString::fromUtf8("リンクファイル"), Label2, Edit2, Button2, "2");
  AddRow(2, QString::fromUtf8("タイトルページ"), Label4, Edit4, Button4, "4");
  AddRow(3, QString::fromUtf8("内容ページ"), Label5, Edit5, Button5, "5");

  // The bottom buttons sit 12 pixels above the client's lower edge: 213 - 12 - 25 = 176.
  const int bottom_top = kClientHeight - kBottomMargin - kButtonHeight;
  Button7 = new toolkit::Button(this, {24, bottom_top, kButtonWidth, kButtonHeight},
                                QStringLiteral("About"));
  Button7->setObjectName(QStringLiteral("Button7"));
  Button6 = new toolkit::Button(this, {kButtonLeft, bottom_top, kButtonWidth, kButtonHeight},
                                QString::fromUtf8("作成"));
  Button6->setObjectName(QStringLiteral("Button6"));

  Button1->SetOnClick([this] { Button1Click(); });
  Button2->SetOnClick([this] { Button2Click(); });
  Button4->SetOnClick([this] { Button4Click(); });
  Button5->SetOnClick([this] { Button5Click(); });
  Button6->SetOnClick([this] { Button6Click(); });
  Button7->SetOnClick([this] { Button7Click(); });

  // Each control is chained to the next, so Tab runs down the rows, then to the build button, then
  // to About, even though About sits to the left of the build button.
  QWidget* const tab_order[] = {Edit1, Button1, Edit2, Button2, Edit4,
                                Button4, Edit5, Button5, Button6, Button7};
  for (size_t i = 1; i < std::size(tab_order); ++i)
    setTabOrder(tab_order[i - 1], tab_order[i]);
  Edit1->setFocus();

  FormCreate();
}

void TForm1::AddRow(int row, const QString& label, toolkit::Label*& label_control,
                    toolkit::Edit*& edit, toolkit::Button*& button, const char* number) {
  // Row 3's top is 8 + 3 × 32 = 104; the label, edit box and button of a row all share it.
  const int top = kFirstRowTop + row * kRowStep;
  label_control = new toolkit::Label(this, kLabelLeft, top, label);
  // Gives names such as Label1, Edit1 and Button1; the numbers skip 3, matching the members.
  label_control->setObjectName(QStringLiteral("Label") + QLatin1String(number));
  edit = new toolkit::Edit(this, {kEditLeft, top, kEditWidth, kEditHeight});
  edit->setObjectName(QStringLiteral("Edit") + QLatin1String(number));
  button = new toolkit::Button(this, {kButtonLeft, top, kButtonWidth, kButtonHeight},
                               QString::fromUtf8("指定"));
  button->setObjectName(QStringLiteral("Button") + QLatin1String(number));
}

void TForm1::FormCreate() {
  // Typed relative names start from the binder's own folder. A folder that
  // cannot be told or entered leaves the current folder as it was.
  const std::string folder = FolderPart(toolkit::ExecutablePath());
  if (!folder.empty()) toolkit::SetCurrentFolder(folder);
}

void TForm1::Browse(toolkit::FileDialog& dialog, toolkit::Edit* edit) {
  // A cancelled dialog leaves the box's text as it was.
  if (dialog.Execute()) edit->SetText(dialog.FileName());
}

void TForm1::Button1Click() { Browse(OpenDialog1, Edit1); }
void TForm1::Button2Click() { Browse(OpenDialog1, Edit2); }
void TForm1::Button4Click() { Browse(OpenDialog2, Edit4); }
void TForm1::Button5Click() { Browse(OpenDialog1, Edit5); }

void TForm1::Button6Click() {
  // Cancelling the save dialog builds nothing.
  if (!SaveDialog1.Execute()) return;
  // The boxes' texts go as they stand; a failure reaches the error report
  // and the boxes keep their texts for another try.
  BuildBook(toolkit::ToLocalPath(Edit1->Text()), toolkit::ToLocalPath(Edit2->Text()),
            toolkit::ToLocalPath(Edit4->Text()), toolkit::ToLocalPath(Edit5->Text()),
            toolkit::ToLocalPath(SaveDialog1.FileName()));
}

void TForm1::Button7Click() {
  // Without SetAboutWindow the click does nothing.
  if (about_ != nullptr) about_->ShowModal();
}

}  // namespace quillane
