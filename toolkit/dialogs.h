// Open and save dialogs built from the designer's filter strings
// ("*.bmp|*.bmp|*.*|*.*": description|pattern pairs). Each dialog remembers
// the file and the filter entry last chosen in it and offers them again. No
// title, default extension or overwrite question; open dialogs accept the
// name of a file that does not exist.
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace quillane::toolkit {

struct FilterEntry {
  QString description;
  QString pattern;  // one or more patterns separated by ';'
  friend bool operator==(const FilterEntry&, const FilterEntry&) = default;
};

// Splits a filter string into its entries; a trailing description without a
// pattern gets the pattern "*". An empty string gives no entries.
std::vector<FilterEntry> ParseFilter(const QString& filter);

// The entries as QFileDialog name filters: the description alone when it is
// the pattern itself, else "description (patterns)".
QStringList NameFilters(const std::vector<FilterEntry>& entries);

// What a dialog offers when it is run; the test seam receives it.
struct DialogRequest {
  bool save = false;
  QStringList name_filters;
  int filter_index = 0;  // selected entry, from 0
  QString file_name;     // offered: the file last chosen, or empty
};

// A test seam: answers each dialog with a path, or nullopt for a cancel.
using DialogAnswerer = std::function<std::optional<QString>(const DialogRequest&)>;
// Replaces every dialog by answerer; an empty one brings the dialogs back.
void SetDialogAnswerer(DialogAnswerer answerer);

class FileDialog {
 public:
  enum class Kind { kOpen, kSave };

  FileDialog(Kind kind, const QString& filter, QWidget* parent = nullptr);

  // Runs the dialog modally. True when the user chose a file: FileName() is
  // then its full path. A cancel changes nothing and gives false.
  bool Execute();

  const QString& FileName() const { return file_name_; }
  int FilterIndex() const { return filter_index_; }
  const std::vector<FilterEntry>& Filters() const { return filters_; }

 private:
  DialogRequest Request() const;

  Kind kind_;
  QWidget* parent_;
  std::vector<FilterEntry> filters_;
  QString file_name_;
  int filter_index_ = 0;
};

class OpenDialog : public FileDialog {
 public:
  explicit OpenDialog(const QString& filter, QWidget* parent = nullptr)
      : FileDialog(Kind::kOpen, filter, parent) {}
};

class SaveDialog : public FileDialog {
 public:
  explicit SaveDialog(const QString& filter, QWidget* parent = nullptr)
      : FileDialog(Kind::kSave, filter, parent) {}
};

}  // namespace quillane::toolkit
