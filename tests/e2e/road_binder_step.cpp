// The binder's part of the whole road: its main window, driven as a user
// would, binds the composer's pages with the title text, the outside-target
// list and the content list into the book.
#include <QFileInfo>

#include "binder/about_window.h"
#include "binder/main_window.h"
#include "tests/e2e/road_book.h"
#include "tests/e2e/road_step.h"

namespace quillane::road {
namespace {

using BinderStep = StepTest;

TEST_F(BinderStep, BindsTheBookFromBrowsedNames) {
  TForm1 form;
  TForm2 about;
  form.SetAboutWindow(&about);
  form.show();

  struct Row {
    QAbstractButton* browse;
    toolkit::Edit* edit;
    const char* file;
  };
  const Row rows[] = {{form.Button1, form.Edit1, kTitleText},
                      {form.Button2, form.Edit2, kLinkList},
                      {form.Button4, form.Edit4, kTitlePage},
                      {form.Button5, form.Edit5, kContentList}};
  for (const Row& row : rows) {
    ClickWithAnswer(row.browse, Path(row.file));
    EXPECT_EQ(row.edit->Text(), Path(row.file));
  }
  // Named without an extension: the book is written with ".dll".
  ClickWithAnswer(form.Button6, Path(kBookChosen));

  EXPECT_GT(QFileInfo(Path(kBook)).size(), 0) << "no book at " << kBook;
  EXPECT_FALSE(QFileInfo::exists(Path(kBookChosen))) << "a file under the name as chosen";
  form.close();
}

}  // namespace
}  // namespace quillane::road
