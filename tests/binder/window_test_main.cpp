// Runs the window tests inside one application object, off screen unless a
// platform is chosen.
#include <gtest/gtest.h>

#include "toolkit/application.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  testing::InitGoogleTest(&argc, argv);
  quillane::toolkit::Application application(argc, argv);
  return RUN_ALL_TESTS();
}
