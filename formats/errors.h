// The errors that the user meets, one type per cause. Every text is the
// system's own, in UTF-8; the window side shows what() as it stands.
#pragma once

#include <stdexcept>
#include <string>

namespace quillane {

// Base of every error this system raises on purpose.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A read that came back short, or a read outside the data.
class ReadError : public Error {
 public:
  ReadError();
};

// A write that the destination did not take whole.
class WriteError : public Error {
 public:
  WriteError();
};

// A memory buffer that could not grow.
class MemoryStreamError : public Error {
 public:
  MemoryStreamError();
};

// libjpeg refused a stream; code is its message code.
class JpegError : public Error {
 public:
  explicit JpegError(int code);
  int code() const { return code_; }

 private:
  int code_;
};

// A file that could not be opened; name is the name as the caller gave it.
class FileOpenError : public Error {
 public:
  explicit FileOpenError(const std::string& name);
};

// A file that could not be created.
class FileCreateError : public Error {
 public:
  explicit FileCreateError(const std::string& name);
};

// A number box whose text is not an integer text; text is as typed.
class NotAnIntegerError : public Error {
 public:
  explicit NotAnIntegerError(const std::string& text);
};

}  // namespace quillane
