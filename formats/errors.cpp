/*
 * Gives each error its fixed Japanese message. The file, JPEG and integer errors splice in the
 * name, code or text the caller passed, and JpegError also keeps its code.
 */
#include "formats/errors.h"

namespace quillane {

ReadError::ReadError() : Error("ストリームからの読み込みエラー") {}

WriteError::WriteError() : Error("ストリームへの書き込みエラー") {}

MemoryStreamError::MemoryStreamError()
    : Error("メモリストリームの拡大中にメモリが足りなくなりました") {}

JpegError::JpegError(int code)
    : Error("JPEG エラー #" + std::to_string(code)), code_(code) {}

FileOpenError::FileOpenError(const std::string& name)
    : Error("ファイル " + name + " は開けません") {}

FileCreateError::FileCreateError(const std::string& name)
    : Error("ファイル " + name + " を作成できません") {}

NotAnIntegerError::NotAnIntegerError(const std::string& text)
    : Error("'" + text + "' は整数ではありません") {}

}  // namespace quillane
