// The book viewer: opens the book that lies beside the program under its own
// name and lets the reader browse it.
#include "bookview/main_window.h"
#include "toolkit/application.h"
#include "toolkit/shell.h"

int main(int argc, char** argv) {
  quillane::toolkit::Application app(argc, argv);
  quillane::TForm1 form(quillane::toolkit::ExecutablePath());
  if (form.BookMissing()) return 0;  // quietly, before the window is ever shown
  form.show();
  return app.Run();
}
