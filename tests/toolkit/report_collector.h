// Collects the error reports of one test in place of the message box.
#pragma once

#include <QString>

#include <vector>

#include "toolkit/application.h"

namespace quillane::toolkit {

struct Report {
  QString caption;
  QString text;
};

class ReportCollector {
 public:
  ReportCollector() {
    Application::Instance()->SetErrorSink(
        [this](const QString& caption, const QString& text) { reports.push_back({caption, text}); });
  }
  ~ReportCollector() { Application::Instance()->SetErrorSink(nullptr); }
  ReportCollector(const ReportCollector&) = delete;
  ReportCollector& operator=(const ReportCollector&) = delete;

  std::vector<Report> reports;
};

}  // namespace quillane::toolkit
