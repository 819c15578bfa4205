// Process and desktop services: the executable's path, the current folder,
// Shift-JIS texts shown as Unicode, and the desktop's "open" of an outside
// target. Paths are the file system's bytes (UTF-8 on our desktops).
#pragma once

#include <QString>
#include <QUrl>

#include <functional>
#include <string>
#include <string_view>

namespace quillane::toolkit {

// Full path of the running program's executable; empty if it cannot be told.
std::string ExecutablePath();

// The process's current folder, and a change of it (false when refused).
std::string CurrentFolder();
bool SetCurrentFolder(const std::string& folder);

// A path as Qt names it and back, in the file system's encoding.
QString FromLocalPath(const std::string& path);
std::string ToLocalPath(const QString& path);

// Shift-JIS (code page 932) bytes as Unicode. Bytes that do not convert come
// out as U+FFFD, one for each byte skipped; nothing is dropped silently.
QString DecodeShiftJis(std::string_view bytes);

// The URL that "open" hands to the desktop for text: the text as a URL when
// it starts with a scheme of two or more letters ("http:", "mailto:"), else
// the local file it names, relative to the current folder. Empty text gives
// an empty URL.
QUrl OutsideTargetUrl(const QString& text);

// Hands a book's Shift-JIS line to the desktop's "open" action, never through
// a shell command. The desktop's result is not reported. Empty text opens
// nothing.
void OpenOutsideTarget(std::string_view shift_jis_line);

// A test seam: receives each URL in place of the desktop; empty restores it.
using OpenRecorder = std::function<void(const QUrl&)>;
void SetOpenRecorder(OpenRecorder recorder);

}  // namespace quillane::toolkit
