// The files the browser may keep: the runtime, its style sheet and the pictures. Each is named
// by a hash of its content, so an address always means the same bytes and is cached for good;
// text files are also kept gzipped for browsers that accept it.
//
// Safe from any thread: the files are made once and never change.
#ifndef TOLVANE_PLATFORM_UI_INTERNAL_STATIC_FILES_H_
#define TOLVANE_PLATFORM_UI_INTERNAL_STATIC_FILES_H_

#include <string>
#include <string_view>

#include "platform/http/http_message.h"

namespace tolvane::ui::internal {

// 16 hex digits of the 64-bit FNV-1a hash of `bytes`: stable across runs, so a restarted server
// keeps the addresses browsers have cached. Not a security measure.
std::string ContentHash(std::string_view bytes);

// The gzip form of `bytes` (RFC 1952). Raises InvalidArgumentError when zlib fails.
std::string Gzip(std::string_view bytes);

// Whether an Accept-Encoding header value admits gzip (a "gzip" or "*" coding whose q is not 0).
bool AcceptsGzip(std::string_view accept_encoding);

struct StaticFile {
  std::string path;  // "/ui/runtime.<hash>.js"
  std::string type;  // the Content-Type
  std::string body;
  std::string gzipped;  // empty when gzip would not help
};

// The browser runtime and its style sheet.
const StaticFile& RuntimeFile();
const StaticFile& StyleSheetFile();

// Answers `file` (the whole body, gzipped when `request` accepts it) with the headers of a file
// that never changes under its address.
void AnswerStaticFile(const http::Request& request, http::Response& response,
                      const std::string& type, const std::string& body, const std::string& gzipped);

}  // namespace tolvane::ui::internal

#endif  // TOLVANE_PLATFORM_UI_INTERNAL_STATIC_FILES_H_
