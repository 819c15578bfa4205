/*
 * Wraps process and desktop services: the executable path, the current folder, conversion between
 * QString and local 8-bit file names, CP932 decoding through iconv, and opening a line of text as
 * a URL. OpenOutsideTarget decodes its line and turns it into a URL, keeping a scheme as given and
 * taking anything else for a path under the current folder. It hands the URL to the desktop, or to
 * the recorder when SetOpenRecorder has set one.
 */
#include "toolkit/shell.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>

#include <iconv.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <system_error>

namespace quillane::toolkit {
namespace {

OpenRecorder& Recorder() {
  static OpenRecorder recorder;
  return recorder;
}

// One conversion state per call; iconv_t is not safe to share.
class Iconv {
 public:
  Iconv(const char* to, const char* from) : handle_(iconv_open(to, from)) {}
  ~Iconv() {
    if (ok()) iconv_close(handle_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  // iconv_open reports failure with (iconv_t)-1, so that value marks a converter that is neither
  // used nor closed.
  bool ok() const { return handle_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return handle_; }

 private:
  iconv_t handle_;
};

// A scheme is a letter, then letters, digits, '+', '-' or '.', then ':'.
// One letter before ':' is taken for a drive-style file name, not a scheme.
bool HasScheme(const QString& text) {
  const qsizetype colon = text.indexOf(u':');
  if (colon < 2 || !text[0].isLetter() || text[0].unicode() > 0x7F) return false;
  for (qsizetype i = 1; i < colon; ++i) {
    const QChar c = text[i];
    const bool ascii_alnum = c.unicode() < 0x80 && c.isLetterOrNumber();
    if (!ascii_alnum && c != u'+' && c != u'-' && c != u'.') return false;
  }
  return true;
}

}  // namespace

std::string ExecutablePath() {
  if (QCoreApplication::instance()) {
    const QString path = QCoreApplication::applicationFilePath();
    // The Qt path is used when an application object exists; otherwise, or when it is empty, the
    // /proc/self/exe link is read, and an empty string means both failed.
    if (!path.isEmpty()) return ToLocalPath(path);
  }
  std::error_code error;
  const std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : path.string();
}

std::string CurrentFolder() {
  std::error_code error;
  const std::filesystem::path path = std::filesystem::current_path(error);
  return error ? std::string() : path.string();
}

bool SetCurrentFolder(const std::string& folder) {
  // An empty folder gives false without calling chdir.
  return !folder.empty() && ::chdir(folder.c_str()) == 0;
}

QString FromLocalPath(const std::string& path) {
  return QFile::decodeName(QByteArray::fromStdString(path));
}

std::string ToLocalPath(const QString& path) { return QFile::encodeName(path).toStdString(); }

QString DecodeShiftJis(std::string_view bytes) {
  Iconv converter("UTF-16LE", "CP932");
  QString text;
  if (!converter.ok()) {
    // Without the converter only ASCII can be shown faithfully.
    for (const char byte : bytes)
      text += static_cast<unsigned char>(byte) < 0x80 ? QChar(byte) : QChar(QChar::ReplacementCharacter);
    return text;
  }
  std::array<char16_t, 512> buffer;
  char* in = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  while (in_left > 0) {
    char* out = reinterpret_cast<char*>(buffer.data());
    size_t out_left = sizeof(buffer);
    const size_t result = iconv(converter.get(), &in, &in_left, &out, &out_left);
    // errno is saved before append, which could change it.
    const int error = errno;
    const auto produced = (sizeof(buffer) - out_left) / sizeof(char16_t);
    text.append(reinterpret_cast<const QChar*>(buffer.data()), static_cast<qsizetype>(produced));
    // Success, with the input used up, and E2BIG, with the output buffer full, both go on with a
    // fresh buffer for any input left.
    if (result != static_cast<size_t>(-1) || error == E2BIG) continue;
    // EILSEQ or EINVAL (a lead byte cut off by the end): show and skip one byte.
    text += QChar(QChar::ReplacementCharacter);
    ++in;
    --in_left;
    // Resetting the converter's state after the skipped byte keeps a broken sequence from
    // affecting the next characters.
    iconv(converter.get(), nullptr, nullptr, nullptr, nullptr);
  }
  return text;
}

QUrl OutsideTargetUrl(const QString& text) {
  if (text.isEmpty()) return QUrl();
  if (HasScheme(text)) return QUrl(text, QUrl::TolerantMode);
  // A relative name such as "readme.txt" becomes a file URL under the current folder.
  return QUrl::fromLocalFile(QDir::current().absoluteFilePath(text));
}

void OpenOutsideTarget(std::string_view shift_jis_line) {
  const QUrl url = OutsideTargetUrl(DecodeShiftJis(shift_jis_line));
  // An empty line gives an empty URL, and nothing is opened or recorded.
  if (url.isEmpty()) return;
  if (Recorder())
    Recorder()(url);
  else
    QDesktopServices::openUrl(url);
}

void SetOpenRecorder(OpenRecorder recorder) { Recorder() = std::move(recorder); }

}  // namespace quillane::toolkit
