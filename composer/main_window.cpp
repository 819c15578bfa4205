/*
 * Builds the main window's three panels and its bottom row, wires each control's event to a
 * handler, and lets the Composer do the work. The handlers then copy the Composer's state back
 * into the boxes and image views. The slot and link number boxes work with their spin buttons: a
 * spin click sets the composer's number and rewrites the box text, and the box's change handler
 * shows that slot or link. Opening a page goes through OpenSteps, which refreshes each panel as
 * the composer reports each reading step. Paths pass between Qt strings and std::string through
 * the local file-name encoding.
 */
#include "composer/main_window.h"

#include <QFile>

#include "composer/about_window.h"
#include "composer/bmp_import.h"
#include "composer/integer_text.h"
#include "toolkit/application.h"

namespace quillane {
namespace {

using toolkit::Button;
using toolkit::Edit;
using toolkit::Label;
using toolkit::Panel;
using toolkit::SpinButton;
using Bevel = toolkit::Panel::Bevel;

constexpr char kCaption[] = "Quillane ページメーカー";
constexpr char kBmpFilter[] = "*.bmp|*.bmp|*.*|*.*";
constexpr char kPageFilter[] = "*.pag|*.pag|*.*|*.*";

// Sets the designer's object name and returns the same widget, so creation and naming fit in one
// assignment.
template <typename W>
W* Named(W* widget, const char* name) {
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

QString Text(const char* utf8) { return QString::fromUtf8(utf8); }
QString Text(const std::string& utf8) { return QString::fromStdString(utf8); }
QString Decimal(int32_t value) { return Text(DecimalText(value)); }

// A dialog's path as the file system spells it.
std::string FilePath(const toolkit::FileDialog& dialog) {
  // encodeName turns the dialog's QString into the local 8-bit file-name encoding that the
  // composer's streams are opened with; ShownPath below turns such a stored path back into text
  // for a box.
  return QFile::encodeName(dialog.FileName()).toStdString();
}

QString ShownPath(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }

}  // namespace

// The window steps between the steps of reading a page file.
class TForm1::OpenSteps : public PageOpenListener {
 public:
  explicit OpenSteps(TForm1& form) : form_(form) {}

  // Clears only the name box. The background image view keeps its old picture unless
  // BackgroundLoaded follows for a file that holds a background.
  void BackgroundNameCleared() override { form_.Edit9->SetText(QString()); }

  void BackgroundLoaded() override {
    form_.Image2->SetBitmap(form_.composer_->page().Background.Image());
    // repaint paints at once instead of scheduling a paint, so the new background shows before the
    // slots and links are read.
    form_.Image2->repaint();
  }

  void SlotsRead() override {
    form_.Edit1->SetText(QStringLiteral("0"));
    // Run directly too: the text may have been "0" already. A slot picture
    // that does not decode is reported once, as when showing it by hand,
    // and the links are still read.
    toolkit::Guarded([this] { form_.Edit1Change(); });
  }

  void LinksRead() override {
    form_.Edit7->SetText(QStringLiteral("0"));
    // Called directly for the same reason as in SlotsRead, but unguarded: an exception here ends
    // the open and reaches BitBtn3Click's caller.
    form_.Edit7Change();
  }

 private:
  TForm1& form_;
};

// The three dialogs are members built with their filters. Slot and background imports share
// OpenDialog1; saving and opening pages use the other two.
TForm1::TForm1(QWidget* parent)
    : toolkit::Form(kClientWidth, kClientHeight, Text(kCaption), parent),
      OpenDialog1(Text(kBmpFilter), this),
      SaveDialog1(Text(kPageFilter), this),
      OpenDialog2(Text(kPageFilter), this) {
  setObjectName(QStringLiteral("Form1"));
  setWindowIcon(ComposerIcon());
  BuildSlotPanel();
  BuildLinkPanel();
  BuildBackgroundPanel();
  BuildBottomRow();
  SetTabOrder();
  // FormCreate runs last and creates the Composer. composer_ is null until then, so no handler may
  // run during the Build steps.
  FormCreate();
}

TForm1::~TForm1() = default;

void TForm1::BuildSlotPanel() {
  Panel1 = Named(new Panel(this, {0, 0, 640, 153}, Bevel::kLowered, Bevel::kRaised,
                           Panel::Align::kTop), "Panel1");
  Edit1 = Named(new Edit(Panel1, {16, 8, 121, 20}, QStringLiteral("0")), "Edit1");
  Edit1->DisableInputMethod();
  Edit1->SetOnChange([this] { Edit1Change(); });
  UpDown1 = Named(new SpinButton(Panel1, 144, 8), "UpDown1");
  // Range 0..255 with wrap, so stepping past 255 comes back to 0 and stepping below 0 goes to 255.
  UpDown1->SetRange(0, Composer::kLastNumber);
  UpDown1->SetWrap(true);
  // Unlike the link panel's spin button, the slot's is a tab stop.
  UpDown1->SetTabStop(true);
  UpDown1->SetOnClick([this](SpinButton::Direction d) { UpDown1Click(d); });
  Label1 = Named(new Label(Panel1, 168, 16, Text("番ビットマップ")), "Label1");
  Label6 = Named(new Label(Panel1, 264, 16, Text("ファイル")), "Label6");
  Edit6 = Named(new Edit(Panel1, {312, 16, 313, 20}), "Edit6");
  Image1 = Named(new toolkit::ImageView(Panel1, {112, 40, 134, 100}, true), "Image1");
  BitBtn1 = Named(new Button(Panel1, {548, 48, 75, 25}, Text("読み込み")), "BitBtn1");
  BitBtn1->SetOnClick([this] { BitBtn1Click(); });
  BitBtn2 = Named(new Button(Panel1, {16, 40, 75, 25}, Text("削除")), "BitBtn2");
  BitBtn2->SetOnClick([this] { BitBtn2Click(); });
}

void TForm1::BuildLinkPanel() {
  Panel2 = Named(new Panel(this, {0, 153, 640, 128}, Bevel::kRaised, Bevel::kLowered,
                           Panel::Align::kTop), "Panel2");
  Edit7 = Named(new Edit(Panel2, {16, 16, 121, 20}, QStringLiteral("0")), "Edit7");
  Edit7->SetOnChange([this] { Edit7Change(); });
  UpDown2 = Named(new SpinButton(Panel2, 144, 16), "UpDown2");
  UpDown2->SetRange(0, Composer::kLastNumber);
  UpDown2->SetWrap(true);
  UpDown2->SetOnClick([this](SpinButton::Direction d) { UpDown2Click(d); });
  Label7 = Named(new Label(Panel2, 168, 24, Text("番リンク")), "Label7");
  Button1 = Named(new Button(Panel2, {222, 16, 75, 25}, Text("削除")), "Button1");
  Button1->SetOnClick([this] { Button1Click(); });
  Label11 = Named(new Label(Panel2, 336, 16, Text("リンクページ")), "Label11");
  Edit10 = Named(new Edit(Panel2, {408, 16, 121, 20}, QStringLiteral("-1")), "Edit10");
  Label2 = Named(new Label(Panel2, 24, 48, Text("左")), "Label2");
  Edit2 = Named(new Edit(Panel2, {40, 48, 121, 20}, QStringLiteral("-1")), "Edit2");
  Label4 = Named(new Label(Panel2, 200, 48, Text("右")), "Label4");
  Edit4 = Named(new Edit(Panel2, {216, 48, 121, 20}, QStringLiteral("-1")), "Edit4");
  Label3 = Named(new Label(Panel2, 24, 72, Text("上")), "Label3");
  Edit3 = Named(new Edit(Panel2, {40, 72, 121, 20}, QStringLiteral("-1")), "Edit3");
  Label5 = Named(new Label(Panel2, 200, 72, Text("下")), "Label5");
  Edit5 = Named(new Edit(Panel2, {216, 72, 121, 20}, QStringLiteral("-1")), "Edit5");
  Button3 = Named(new Button(Panel2, {360, 72, 75, 25}, Text("更新")), "Button3");
  Button3->SetOnClick([this] { Button3Click(); });
  Label8 = Named(new Label(Panel2, 24, 96, Text("ビットマップ")), "Label8");
  Edit8 = Named(new Edit(Panel2, {104, 96, 121, 20}, QStringLiteral("-1")), "Edit8");
  for (Edit* box : {Edit7, Edit2, Edit3, Edit4, Edit5, Edit8, Edit10}) box->DisableInputMethod();
}

void TForm1::BuildBackgroundPanel() {
  Panel3 = Named(new Panel(this, {0, 281, 640, 152}, Bevel::kRaised, Bevel::kRaised,
                           Panel::Align::kTop), "Panel3");
  Label9 = Named(new Label(Panel3, 8, 8, Text("背景")), "Label9");
  Label10 = Named(new Label(Panel3, 8, 32, Text("ファイル")), "Label10");
  Edit9 = Named(new Edit(Panel3, {56, 32, 321, 20}), "Edit9");
  Button2 = Named(new Button(Panel3, {304, 56, 75, 25}, Text("読み込み")), "Button2");
  Button2->SetOnClick([this] { Button2Click(); });
  Image2 = Named(new toolkit::ImageView(Panel3, {432, 8, 183, 137}, true), "Image2");
}

void TForm1::BuildBottomRow() {
  BitBtn3 = Named(new Button(this, {8, 440, 75, 25}, Text("読み込み")), "BitBtn3");
  BitBtn3->SetOnClick([this] { BitBtn3Click(); });
  BitBtn4 = Named(new Button(this, {552, 440, 75, 25}, Text("保存")), "BitBtn4");
  BitBtn4->SetOnClick([this] { BitBtn4Click(); });
  Button4 = Named(new Button(this, {272, 448, 75, 25}, Text("About")), "Button4");
  Button4->SetOnClick([this] { Button4Click(); });
}

void TForm1::SetTabOrder() {
  // The link panel puts its top box before its left box.
  QWidget* const order[] = {Edit1,  UpDown1, Edit6,   BitBtn1, BitBtn2, Edit7,
                            Edit3,  Edit2,   Edit4,   Edit5,   Edit8,   Button1,
                            Edit10, Button3, Edit9,   Button2, BitBtn3, BitBtn4,
                            Button4};
  // Links each control to the next one, so Tab walks the array from first to last.
  for (size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);
}

// ReadBmpFile is the injected reader. It throws on a bad file before the composer changes
// anything.
void TForm1::FormCreate() { composer_ = std::make_unique<Composer>(ReadBmpFile); }

bool TForm1::FormCloseQuery() {
  // The page is released with the window, when the program really ends:
  // a close that the desktop calls off afterwards must find it intact.
  return true;
}

void TForm1::Button4Click() {
  if (about_ != nullptr) about_->ShowModal();
}

void TForm1::Edit1Change() {
  // SelectSlot keeps the old slot for a text that is not a number and clamps the rest to 0..255.
  // Writing the decimal back normalises the box, e.g. "$10" becomes "16" and "999" becomes "255".
  composer_->SelectSlot(Edit1->Text().toStdString());
  UpDown1->SetPosition(composer_->CurrentSlot());
  Edit1->SetText(Decimal(composer_->CurrentSlot()));
  ShowSlot();
}

void TForm1::ShowSlot() {
  Image1->Clear();
  Edit6->SetText(QString());
  const int slot = composer_->CurrentSlot();
  Picture& picture = composer_->page().Slots[slot];
  if (picture.Empty()) return;
  Edit6->SetText(ShownPath(composer_->SlotFileNames()[slot]));
  Image1->SetBitmap(picture.Image());
}

void TForm1::UpDown1Click(SpinButton::Direction) {
  // The position is taken as it is. Only the box text is set here; showing the slot is left to
  // Edit1's change handler.
  composer_->SetCurrentSlot(UpDown1->Position());
  Edit1->SetText(Decimal(composer_->CurrentSlot()));
}

void TForm1::BitBtn1Click() {
  if (!OpenDialog1.Execute()) return;
  const int slot = composer_->CurrentSlot();
  // ImportSlot throws before changing anything on a bad file, so the image and name below are set
  // only after a successful read.
  composer_->ImportSlot(slot, FilePath(OpenDialog1));
  Image1->SetBitmap(composer_->page().Slots[slot].Image());
  Edit6->SetText(OpenDialog1.FileName());
}

void TForm1::BitBtn2Click() {
  composer_->ClearSlot(composer_->CurrentSlot());
  Image1->Clear();
  Edit6->SetText(QString());
}

void TForm1::Button2Click() {
  if (!OpenDialog1.Execute()) return;
  composer_->ImportBackground(FilePath(OpenDialog1));
  Image2->SetBitmap(composer_->page().Background.Image());
  Edit9->SetText(OpenDialog1.FileName());
}

void TForm1::Edit7Change() {
  composer_->SelectLink(Edit7->Text().toStdString());
  UpDown2->SetPosition(composer_->CurrentLink());
  Edit7->SetText(Decimal(composer_->CurrentLink()));
  FillLinkBoxes();
}

void TForm1::FillLinkBoxes() {
  const LinkBoxTexts texts = composer_->CurrentLinkTexts();
  // This array must follow LinkBox order (left, top, right, bottom, picture slot, target), and
  // Button3Click builds its texts in that same order.
  Edit* const boxes[kLinkBoxCount] = {Edit2, Edit3, Edit4, Edit5, Edit8, Edit10};
  for (int b = 0; b < kLinkBoxCount; ++b) boxes[b]->SetText(Text(texts[b]));
}

void TForm1::UpDown2Click(SpinButton::Direction) {
  composer_->SetCurrentLink(UpDown2->Position());
  Edit7->SetText(Decimal(composer_->CurrentLink()));
}

void TForm1::Button3Click() {
  // StoreLink stores box by box and throws at the first text that is not an integer text. The
  // earlier words stay stored, and the boxes are not refilled.
  composer_->StoreLink({Edit2->Text().toStdString(), Edit3->Text().toStdString(),
                        Edit4->Text().toStdString(), Edit5->Text().toStdString(),
                        Edit8->Text().toStdString(), Edit10->Text().toStdString()});
}

// Empties only the composer's link. The six boxes keep showing the old values until the link
// number is chosen again.
void TForm1::Button1Click() { composer_->EmptyLink(); }

void TForm1::BitBtn4Click() {
  if (!SaveDialog1.Execute()) return;
  composer_->SavePage(FilePath(SaveDialog1));
}

void TForm1::BitBtn3Click() {
  if (!OpenDialog2.Execute()) return;
  // The listener lives on the stack for this one open and calls back into this window to update
  // each panel as reading goes on. A failure partway leaves the page and the panels as far as
  // reading got.
  OpenSteps steps(*this);
  composer_->OpenPage(FilePath(OpenDialog2), steps);
}

}  // namespace quillane
