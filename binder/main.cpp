// The book binder: one window that packs a title text, an outside-target
// list, a title page and content pages into one book file.
#include "binder/about_window.h"
#include "binder/main_window.h"
#include "toolkit/application.h"

int main(int argc, char** argv) {
  quillane::toolkit::Application application(argc, argv);
  application.setWindowIcon(quillane::BinderIcon());
  quillane::TForm1 form1;
  quillane::TForm2 form2;
  form1.SetAboutWindow(&form2);
  form1.show();
  return application.Run();
}
