/*
 * Turns designer filter strings into QFileDialog name filters and runs an open or save dialog, or
 * asks the test answerer instead when one is set. FileDialog parses its filter once at
 * construction. Each Execute builds a DialogRequest from the kept filters, the last index and the
 * last file, then gets a choice from the answerer or RunQtDialog. It stores the chosen absolute
 * path and filter index only when a non-empty path comes back.
 */
#include "toolkit/dialogs.h"

#include <QFileDialog>
#include <QFileInfo>

namespace quillane::toolkit {
namespace {

DialogAnswerer& Answerer() {
  static DialogAnswerer answerer;
  return answerer;
}

// Designer patterns are separated by ';', QFileDialog's by spaces.
QString QtPatterns(const QString& pattern) {
  // Empty parts are dropped and each is trimmed: "*.bmp; *.dib" becomes "*.bmp *.dib".
  QStringList parts = pattern.split(u';', Qt::SkipEmptyParts);
  for (QString& part : parts) part = part.trimmed();
  return parts.join(u' ');
}

struct Choice {
  QString path;
  int filter_index;
};

std::optional<Choice> RunQtDialog(const DialogRequest& request, QWidget* parent) {
  QFileDialog dialog(parent);
  dialog.setAcceptMode(request.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  // An open dialog takes the name of a missing file too; nothing asks
  // before an existing file is named.
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
  // A desktop's native dialog may refuse a missing file in an open dialog.
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  if (!request.name_filters.isEmpty()) {
    dialog.setNameFilters(request.name_filters);
    dialog.selectNameFilter(request.name_filters.value(request.filter_index));
  }
  if (!request.file_name.isEmpty()) dialog.selectFile(request.file_name);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
    return std::nullopt;
  // A selected name filter that is not among the request's filters gives -1 from indexOf, and the
  // offered index is kept.
  const int filter = static_cast<int>(request.name_filters.indexOf(dialog.selectedNameFilter()));
  return Choice{dialog.selectedFiles().front(), filter >= 0 ? filter : request.filter_index};
}

}  // namespace

std::vector<FilterEntry> ParseFilter(const QString& filter) {
  std::vector<FilterEntry> entries;
  if (filter.isEmpty()) return entries;
  const QStringList parts = filter.split(u'|');
  for (qsizetype i = 0; i < parts.size(); i += 2) {
    // Parts pair up as description then pattern: "A|*.a|B" gives {A, *.a} and {B, *}, while
    // "A|*.a|B|" gives B an empty pattern.
    const QString pattern = i + 1 < parts.size() ? parts[i + 1] : QStringLiteral("*");
    entries.push_back({parts[i], pattern});
  }
  return entries;
}

QStringList NameFilters(const std::vector<FilterEntry>& entries) {
  QStringList filters;
  for (const FilterEntry& entry : entries) {
    const QString patterns = QtPatterns(entry.pattern);
    // A description equal to the raw or converted pattern is not repeated: {"Bitmaps",
    // "*.bmp;*.dib"} gives "Bitmaps (*.bmp *.dib)", {"*.bmp", "*.bmp"} gives "*.bmp".
    filters << (entry.description == entry.pattern || entry.description == patterns
                    ? patterns
                    : entry.description + QStringLiteral(" (") + patterns + u')');
  }
  return filters;
}

void SetDialogAnswerer(DialogAnswerer answerer) { Answerer() = std::move(answerer); }

FileDialog::FileDialog(Kind kind, const QString& filter, QWidget* parent)
    : kind_(kind), parent_(parent), filters_(ParseFilter(filter)) {}

DialogRequest FileDialog::Request() const {
  return {kind_ == Kind::kSave, NameFilters(filters_), filter_index_, file_name_};
}

bool FileDialog::Execute() {
  const DialogRequest request = Request();
  std::optional<Choice> chosen;
  if (Answerer()) {
    if (std::optional<QString> path = Answerer()(request))
      chosen = Choice{*path, filter_index_};
  } else {
    chosen = RunQtDialog(request, parent_);
  }
  if (!chosen || chosen->path.isEmpty()) return false;
  // absoluteFilePath resolves a relative path against the current directory.
  file_name_ = QFileInfo(chosen->path).absoluteFilePath();
  filter_index_ = chosen->filter_index;
  return true;
}

}  // namespace quillane::toolkit
