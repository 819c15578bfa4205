// The page composer: one main window editing one page, and its About window.
#include "composer/about_window.h"
#include "composer/main_window.h"
#include "toolkit/application.h"

int main(int argc, char** argv) {
  quillane::toolkit::Application application(argc, argv);
  application.setWindowIcon(quillane::ComposerIcon());
  quillane::TForm1 form1;
  quillane::TForm2 form2;
  form1.SetAboutWindow(&form2);
  form1.show();
  return application.Run();
}
