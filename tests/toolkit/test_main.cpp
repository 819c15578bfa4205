// One application object for the whole suite, on the offscreen platform
// unless the caller chose another.
#include <gtest/gtest.h>

#include "toolkit/application.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  testing::InitGoogleTest(&argc, argv);
  quillane::toolkit::Application app(argc, argv);
  app.SetTitle(QStringLiteral("toolkit_tests"));
  return RUN_ALL_TESTS();
}
