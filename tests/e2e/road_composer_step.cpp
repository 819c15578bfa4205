// The composer's part of the whole road: its main window, driven as a user
// would, makes the title page and content page 1 from the prepared pictures
// and saves both.
#include <QFileInfo>

#include "composer/about_window.h"
#include "composer/main_window.h"
#include "tests/e2e/road_book.h"
#include "tests/e2e/road_step.h"

namespace quillane::road {
namespace {

using ComposerStep = StepTest;

QString Decimal(int value) { return QString::number(value); }

TEST_F(ComposerStep, ComposesAndSavesTheTitlePageAndPageOne) {
  TForm1 form;
  TForm2 about;
  form.SetAboutWindow(&about);
  form.show();

  // The title page: the background, the lamp in slot 0, link 0 over it.
  ClickWithAnswer(form.Button2, Path(kTitleBackgroundBmp));
  EXPECT_EQ(form.Edit9->Text(), Path(kTitleBackgroundBmp));
  ASSERT_EQ(form.Edit1->Text(), "0");
  ClickWithAnswer(form.BitBtn1, Path(kLampBmp));
  EXPECT_EQ(form.Edit6->Text(), Path(kLampBmp));
  ASSERT_EQ(form.Edit7->Text(), "0");
  Type(form.Edit2, Decimal(kLink.left));
  Type(form.Edit3, Decimal(kLink.top));
  Type(form.Edit4, Decimal(kLink.right));
  Type(form.Edit5, Decimal(kLink.bottom));
  Type(form.Edit8, "0");   // the picture slot
  Type(form.Edit10, "1");  // the target: content page 1
  Click(form.Button3);
  ClickWithAnswer(form.BitBtn4, Path(kTitlePage));

  // Page 1, in the same window: a new background, slot 0 and link 0 emptied.
  ClickWithAnswer(form.Button2, Path(kPage1BackgroundBmp));
  Click(form.BitBtn2);
  EXPECT_EQ(form.Edit6->Text(), "");
  Click(form.Button1);
  ClickWithAnswer(form.BitBtn4, Path(kPage1));

  for (const char* page : {kTitlePage, kPage1}) {
    EXPECT_GT(QFileInfo(Path(page)).size(), 0) << page << " was not saved";
  }
  form.close();
}

}  // namespace
}  // namespace quillane::road
